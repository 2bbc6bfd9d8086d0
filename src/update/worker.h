// The update worker: one check of a channel or one download, on a thread of its own.
#pragma once

#include "update/update.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

namespace pictrove::update {

class UpdateWorker : public QThread {
    Q_OBJECT
public:
    // With a release it downloads that release's file; without one it checks the channel
    // ("stable" when empty).
    explicit UpdateWorker(std::optional<Release> release, QString channel = {}, QObject *parent = nullptr);

    const std::optional<Release> &release() const { return release_; }
    const QString &channel() const { return channel_; }

    // Set from the user-interface thread to stop a download.
    std::atomic<bool> cancelled {false};
    // Where a download is kept (download_dir() when empty); the manifest address of a check
    // (the channel's when empty).
    QString folder;
    QString manifest_address;

signals:
    // A check has finished: the newer release, or nothing.
    void found(const std::optional<pictrove::update::Release> &release);
    // After each downloaded piece.
    void progress(qint64 done, qint64 total);
    void downloaded(const QString &path);
    void failed(const QString &message);

protected:
    void run() override;

private:
    std::optional<Release> release_;
    QString channel_;
};

}  // namespace pictrove::update

Q_DECLARE_METATYPE(std::optional<pictrove::update::Release>)
