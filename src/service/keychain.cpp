#include "service/keychain.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace pictrove::keychain {

namespace {

// How long a caller waits for the store. A store that does not answer in that time (a locked
// keyring whose unlock prompt cannot appear, for example) counts as unavailable for a while, so
// that the calls right after it do not wait again; after that pause it is tried once more (the
// keyring may have been unlocked meanwhile).
std::atomic<qint64> wait_ms {qint64(STORE_WAIT_S) * 1000};
std::atomic<qint64> retry_pause_ms {qint64(UNRESPONSIVE_RETRY_S) * 1000};

qint64 monotonic_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Until when (monotonic_ms) the store counts as unresponsive; 0: it does not.
std::atomic<qint64> unresponsive_until {0};

bool unresponsive()
{
    const qint64 until = unresponsive_until.load();
    return until != 0 && monotonic_ms() < until;
}

struct Outcome {
    QKeychain::Error error = QKeychain::NoError;
    QString text;
    QString secret;
};

// The helper thread: started on first use while a Qt application exists, stopped when the
// application goes away.
class Host {
public:
    static Host &instance()
    {
        static Host host;
        return host;
    }

    // The object in whose thread jobs are created, or null when there is no application.
    QObject *context()
    {
        std::lock_guard lock(mutex_);
        if (!QCoreApplication::instance())
            return nullptr;
        if (!thread_) {
            thread_ = new QThread;
            thread_->setObjectName(QStringLiteral("schluesselbund"));
            context_ = new QObject;
            context_->moveToThread(thread_);
            QObject::connect(thread_, &QThread::finished, context_, &QObject::deleteLater);
            thread_->start();
            qAddPostRoutine(&Host::shutdown);
        }
        return context_;
    }

    static void shutdown()
    {
        Host &host = instance();
        std::lock_guard lock(host.mutex_);
        if (!host.thread_)
            return;
        host.thread_->quit();
        // A thread still stuck in the store is left to the end of the process rather than destroyed.
        if (host.thread_->wait(5000))
            delete host.thread_;
        host.thread_ = nullptr;
        host.context_ = nullptr;
    }

private:
    std::mutex mutex_;
    QThread *thread_ = nullptr;
    QObject *context_ = nullptr;
};

// Runs one job on the helper thread and waits for its answer.
template <typename MakeJob> Outcome run(MakeJob make_job)
{
    if (unresponsive())
        throw KeychainError(QStringLiteral("der Schlüsselbund antwortet nicht"));
    QObject *context = Host::instance().context();
    if (!context)
        throw KeychainError(QStringLiteral("keine Qt-Anwendung für den Schlüsselbund"));
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();
    const bool queued = QMetaObject::invokeMethod(
        context,
        [make_job, promise] {
            QKeychain::Job *job = make_job();
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, [promise](QKeychain::Job *done) {
                Outcome outcome;
                outcome.error = done->error();
                outcome.text = done->errorString();
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done))
                    outcome.secret = read->textData();
                promise->set_value(outcome);
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!queued)
        throw KeychainError(QStringLiteral("Schlüsselbund-Thread nicht erreichbar"));
    const qint64 wait = wait_ms.load();
    if (future.wait_for(std::chrono::milliseconds(wait)) != std::future_status::ready) {
        unresponsive_until = monotonic_ms() + std::max<qint64>(1, retry_pause_ms.load());
        throw KeychainError(QStringLiteral("keine Antwort vom Schlüsselbund in %1 s").arg(double(wait) / 1000.0));
    }
    return future.get();
}

[[noreturn]] void fail(const Outcome &outcome)
{
    QString text = outcome.text;
    if (text.isEmpty())
        text = QStringLiteral("Fehler %1").arg(int(outcome.error));
    throw KeychainError(text);
}

}  // namespace

void set_timing_for_tests(std::chrono::milliseconds wait, std::chrono::milliseconds pause)
{
    wait_ms = wait.count();
    retry_pause_ms = pause.count();
    unresponsive_until = 0;
}

void write(const QString &service, const QString &key, const QString &secret)
{
    const Outcome outcome = run([service, key, secret] {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setInsecureFallback(false);
        job->setKey(key);
        job->setTextData(secret);
        return static_cast<QKeychain::Job *>(job);
    });
    if (outcome.error != QKeychain::NoError)
        fail(outcome);
}

std::optional<QString> read(const QString &service, const QString &key)
{
    const Outcome outcome = run([service, key] {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setInsecureFallback(false);
        job->setKey(key);
        return static_cast<QKeychain::Job *>(job);
    });
    if (outcome.error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        fail(outcome);
    return outcome.secret;
}

void remove(const QString &service, const QString &key)
{
    const Outcome outcome = run([service, key] {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setInsecureFallback(false);
        job->setKey(key);
        return static_cast<QKeychain::Job *>(job);
    });
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        fail(outcome);
}

}  // namespace pictrove::keychain
