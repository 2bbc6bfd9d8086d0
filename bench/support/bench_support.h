// Helpers shared by the benchmarks: medians, one result line, and a meter of UI-thread stalls.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace pictrove::bench {

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// "what   median x ms  (min, max, n) extra"
inline void print(const char *what, const QList<double> &ms, const QString &extra = {})
{
    if (ms.isEmpty()) {
        std::printf("%-34s no measurement\n", what);
        return;
    }
    std::printf("%-34s median %8.1f ms  (min %.1f, max %.1f, n=%lld) %s\n", what, median(ms),
        *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
        static_cast<long long>(ms.size()), qPrintable(extra));
    std::fflush(stdout);
}

// The longest time the UI thread did not get to a timer of 1 ms.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start()
    {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
};

}  // namespace pictrove::bench
