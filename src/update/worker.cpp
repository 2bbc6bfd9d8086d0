/*
 * Runs one job per thread and reports by signal: found for a check, progress and then downloaded
 * for a download, or failed when either throws.
 */
#include "update/worker.h"

#include "core/logger.h"

namespace pictrove::update {

UpdateWorker::UpdateWorker(std::optional<Release> release, QString channel, QObject *parent)
    : QThread(parent), release_(std::move(release)), channel_(channel.isEmpty() ? default_channel() : channel)
{
    qRegisterMetaType<std::optional<Release>>();
}

void UpdateWorker::run()
{
    try {
        if (!release_) {
            emit found(fetch_latest(channel_, manifest_address));
            return;
        }
        // Set folder and manifest_address before start(), as they are plain strings read on this
        // thread; cancelled is atomic and may change during the download.
        const QString path = download(
            *release_, [this](qint64 done, qint64 total) { emit progress(done, total); }, &cancelled, folder);
        emit downloaded(path);
    } catch (const UpdateError &e) {
        emit failed(e.message());
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        get_logger(QStringLiteral("update")).error(QStringLiteral("Update-Fehler: ") + text);
        emit failed(QStringLiteral("Update fehlgeschlagen: ") + text);
    }
}

}  // namespace pictrove::update
