// Reading X11 screens through MIT-SHM: the server copies the pixels into a shared memory
// segment that the resident program keeps (touched once, so no page faults later) and reuses
// for every capture. Without the extension, on another display system or on any failure the
// caller falls back to Qt's grab, which reads the same pixels through the socket.
#include "capture/sources/screen_grab.h"

#include "core/logger.h"

#include <QGuiApplication>
#include <QMutex>
#include <QScreen>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace pictrove::screen_grab {

namespace {

constexpr int COPY_THREADS = 8;

QRecursiveMutex grab_mutex;
bool grab_enabled = true;

// Copies the pixels out of the segment, every pixel made opaque (the server leaves the unused
// top byte of a 24-bit pixel undefined). A 4K screen is 33 MB: the rows are split over a few
// threads, which also share the page faults of a freshly allocated target.
void copy_out(const quint32 *source, const QSize &size, QImage &target, const QPoint &at)
{
    const int width = size.width();
    auto copy_rows = [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto *dst = reinterpret_cast<quint32 *>(target.scanLine(at.y() + y)) + at.x();
            const quint32 *row = source + size_t(y) * size_t(width);
            for (int x = 0; x < width; ++x)
                dst[x] = row[x] | 0xff000000u;
        }
    };
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(1, size.height() / 256));
    const int parts = std::min(threads, COPY_THREADS);
    if (parts <= 1) {
        copy_rows(0, size.height());
        return;
    }
    // scanLine() of a shared image would detach it on every thread: detach once, up front.
    target.bits();
    std::vector<std::thread> pool;
    const int step = (size.height() + parts - 1) / parts;
    for (int i = 1; i < parts; ++i)
        pool.emplace_back(copy_rows, i * step, std::min(size.height(), (i + 1) * step));
    copy_rows(0, std::min(size.height(), step));
    for (std::thread &t : pool)
        t.join();
}

class ShmGrabber {
public:
    ~ShmGrabber() { release(); }

    // False when the fast way cannot serve this process (checked once).
    bool usable()
    {
        if (checked_)
            return usable_;
        checked_ = true;
        usable_ = probe();
        return usable_;
    }

    bool read_into(const QRect &native, QImage &target, const QPoint &at)
    {
        if (!usable())
            return false;
        const size_t bytes = size_t(native.width()) * size_t(native.height()) * 4;
        if (!ensure_segment(bytes))
            return false;
        xcb_generic_error_t *error = nullptr;
        auto cookie = xcb_shm_get_image(connection_, root_, int16_t(native.x()), int16_t(native.y()),
            uint16_t(native.width()), uint16_t(native.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
        xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(connection_, cookie, &error);
        if (!reply) {
            get_logger(QStringLiteral("capture"))
                .debug(QStringLiteral("MIT-SHM-Lesen fehlgeschlagen (Fehler %1)").arg(error ? error->error_code : -1));
            std::free(error);
            return false;
        }
        const bool right_size = reply->size >= bytes;
        std::free(reply);
        if (!right_size)
            return false;
        copy_out(static_cast<const quint32 *>(address_), native.size(), target, at);
        return true;
    }

    void prepare()
    {
        if (!usable())
            return;
        size_t largest = 0;
        for (const QScreen *screen : QGuiApplication::screens()) {
            const QRect native = native_geometry(screen);
            largest = std::max(largest, size_t(native.width()) * size_t(native.height()) * 4);
        }
        if (!ensure_segment(largest))
            return;
        // One read ahead of time: the server's side of the segment gets its pages now, not
        // during the first capture.
        const QRect native = native_geometry(QGuiApplication::primaryScreen());
        auto cookie = xcb_shm_get_image(connection_, root_, int16_t(native.x()), int16_t(native.y()),
            uint16_t(native.width()), uint16_t(native.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
        std::free(xcb_shm_get_image_reply(connection_, cookie, nullptr));
    }

private:
    bool probe()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return false;
        connection_ = x11->connection();
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(connection_, &xcb_shm_id);
        if (!ext || !ext->present)
            return false;
        xcb_shm_query_version_reply_t *version =
            xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr);
        if (!version)
            return false;
        std::free(version);

        // The root of the screen Qt shows on, its depth and pixel layout: only 24-bit colour in
        // 32-bit little-endian pixels is read this way (Qt's RGB32).
        const xcb_setup_t *setup = xcb_get_setup(connection_);
        int screen_number = 0;
        char *host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen_number) == 0)
            screen_number = 0;
        std::free(host);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen_number && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return false;
        const xcb_screen_t *screen = it.data;
        root_ = screen->root;
        if (screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            return false;
        bool bpp32 = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
            if (f.data->depth == 24)
                bpp32 = f.data->bits_per_pixel == 32;
        }
        return bpp32;
    }

    bool ensure_segment(size_t bytes)
    {
        if (bytes == 0)
            return false;
        if (address_ && capacity_ >= bytes)
            return true;
        release();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return fail(QStringLiteral("shmget"));
        void *address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void *>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return fail(QStringLiteral("shmat"));
        }
        const xcb_shm_seg_t segment = xcb_generate_id(connection_);
        xcb_generic_error_t *error =
            xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, uint32_t(id), 0));
        // Removed now, the segment lives until both sides have detached.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(address);
            return fail(QStringLiteral("xcb_shm_attach"));
        }
        // The pages are not touched here: the server fills them in prepare(), and mapping pages that
        // already exist costs this side next to nothing, while an idle program stays small.
        address_ = address;
        segment_ = segment;
        capacity_ = bytes;
        return true;
    }

    bool fail(const QString &what)
    {
        get_logger(QStringLiteral("capture")).debug(QStringLiteral("MIT-SHM nicht nutzbar: %1").arg(what));
        usable_ = false;
        return false;
    }

    void release()
    {
        if (!address_)
            return;
        if (connection_ && !xcb_connection_has_error(connection_)) {
            xcb_shm_detach(connection_, segment_);
            xcb_flush(connection_);
        }
        shmdt(address_);
        address_ = nullptr;
        capacity_ = 0;
    }

    bool checked_ = false;
    bool usable_ = false;
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_shm_seg_t segment_ = 0;
    void *address_ = nullptr;
    size_t capacity_ = 0;
};

ShmGrabber &grabber()
{
    // Kept for the life of the process; the X server frees the segment when the connection ends.
    static ShmGrabber *instance = new ShmGrabber;
    return *instance;
}

}  // namespace

bool read_into(QScreen *screen, QImage &target, const QPoint &at)
{
    QMutexLocker lock(&grab_mutex);
    if (!grab_enabled || !screen || !qGuiApp)
        return false;
    const QRect native = native_geometry(screen);
    if (native.isEmpty() || !QRect(QPoint(0, 0), target.size()).contains(QRect(at, native.size())))
        return false;
    if (target.format() != QImage::Format_RGB32 && target.format() != QImage::Format_ARGB32 &&
        target.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    return grabber().read_into(native, target, at);
}

void prepare()
{
    QMutexLocker lock(&grab_mutex);
    if (grab_enabled && qGuiApp)
        grabber().prepare();
}

std::optional<QPoint> window_origin(quint64 window)
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || window == 0 || window > 0xffffffffu)
        return std::nullopt;
    const xcb_window_t id = xcb_window_t(window);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry)
        return std::nullopt;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    xcb_translate_coordinates_reply_t *origin =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    if (!origin)
        return std::nullopt;
    const QPoint point(origin->dst_x, origin->dst_y);
    std::free(origin);
    return point;
}

void set_enabled(bool enabled)
{
    QMutexLocker lock(&grab_mutex);
    grab_enabled = enabled;
}

bool enabled()
{
    QMutexLocker lock(&grab_mutex);
    return grab_enabled;
}

}  // namespace pictrove::screen_grab
