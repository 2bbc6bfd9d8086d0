// Self-updates: the channels, the versions, the signed manifest of each channel on the update
// server and the verified download of the file for this system. No widgets.
//
// A manifest is only read once its detached Ed25519 signature verifies with one of the trusted
// keys, and a downloaded file only gets its final name once its size and SHA-256 digest are the
// announced ones.
#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <optional>

namespace pictrove::update {

// Every failure that the user should see, with its finished German message.
PICTROVE_USER_ERROR(UpdateError);

// The channels with the labels the user sees, in this order.
inline const QList<QPair<QString, QString>> CHANNELS = {
    {QStringLiteral("stable"), QStringLiteral("Stable")},
    {QStringLiteral("ptb"), QStringLiteral("PTB (Vorabversion)")},
};
inline const QString DEFAULT_CHANNEL = QStringLiteral("stable");
// Milliseconds between automatic checks: twelve hours.
inline constexpr int CHECK_INTERVAL_MS = 43200000;
// The largest manifest and signature file that is read.
inline constexpr qint64 MAX_MANIFEST_BYTES = 1024 * 1024;
// Seconds a manifest request may take; seconds a download may go without progress.
inline constexpr int MANIFEST_TIMEOUT_S = 20;
inline constexpr int DOWNLOAD_TIMEOUT_S = 60;
// The download is read, written and hashed in pieces of this size.
inline constexpr int PIECE_BYTES = 65536;

// The trusted signing keys: 32-byte Ed25519 public keys in standard Base64, set by the build.
const QStringList &public_keys();

// The base address of the update files: PICTROVE_UPDATE_URL when set, else the build's update
// server followed by "/pictrove"; without trailing "/". Read once.
const QString &update_base();
QString update_base_for(const QString &override_url, const QString &server);

// Always "stable", whatever version runs.
QString default_channel();
// The channel itself when it is listed, else "stable".
QString known_channel(const QString &channel);
// The label the user sees for a channel ("Stable" for one not listed).
QString channel_label(const QString &channel);

// "windows", "flatpak" (FLATPAK_ID set and not empty) or "linux".
QString platform_key();
// Inside a Flatpak updates come from outside: the program neither checks nor offers them.
bool managed_externally();

// Version key: major, minor, patch, final flag, pre-release number. Digit runs too large for a
// number saturate.
using VersionKey = std::array<qint64, 5>;
VersionKey parse_version(const QString &text);
// True when the remote version is greater than the local one (APP_VERSION by default).
bool is_newer(const QString &remote, const QString &local = {});

// Whether this copy can replace itself: on Windows a copy that the installer put under
// LOCALAPPDATA\Programs (not a development run), elsewhere an AppImage (APPIMAGE set, or an
// executable whose name ends in ".AppImage").
bool can_install();
// The Windows rule on resolved paths: `executable` lies inside `programs` (LOCALAPPDATA\Programs).
bool installed_for_user(const QString &programs, const QString &executable);
// The AppImage this copy runs from (APPIMAGE, else the executable when its name ends in
// ".AppImage"), with symbolic links resolved; empty when there is none.
QString current_appimage();

// Strict standard Base64 (alphabet, length and "=" only at the end); nothing when it is not.
std::optional<QByteArray> decode_base64_strict(const QByteArray &text);
// Whether the signature text (Base64, white space around it ignored) is a valid Ed25519
// signature of the exact bytes by one of the keys (public_keys() when none are given).
bool verify(const QByteArray &manifest, const QByteArray &signature);
bool verify(const QByteArray &manifest, const QByteArray &signature, const QStringList &keys);

// UPDATE_BASE/<channel>/latest.json, with "stable" for a channel not listed.
QString manifest_url(const QString &channel);

// The extension of the file this system installs: ".exe" on "windows", else ".AppImage".
QString installable_extension(const QString &platform);
// Whether a manifest's file name is a plain name this system installs: a base name without
// separators, "..", control characters or characters Windows forbids, not empty, ending in the
// extension (in any case) with something before it.
bool is_plain_file_name(const QString &name, const QString &platform);

// The file of a release for one platform.
struct ReleaseFile {
    QString name;
    QString url;
    qint64 size = 0;
    QString sha256;
};

// What a check gives when there is something newer.
struct Release {
    QString version;
    QString channel;  // "stable" when the manifest names none
    ReleaseFile file;
    QJsonObject data;  // every field of the manifest as published, plus "file"
};

// Reads a verified manifest for a platform; throws UpdateError when it is incomplete or names a
// file this system does not install.
Release parse_manifest(const QByteArray &manifest, const QString &platform);

// The newer release of the channel, or nothing when there is none (nothing published, or not
// newer than APP_VERSION). `address` replaces the channel's manifest address; `keys`, when not
// empty, the trusted keys. Throws UpdateError.
std::optional<Release> fetch_latest(const QString &channel = DEFAULT_CHANNEL, const QString &address = {},
    const QStringList &keys = {}, const QString &local_version = {});

// Called after each piece with the bytes so far and the announced size.
using Progress = std::function<void(qint64 done, qint64 total)>;

// Where a download is kept: beside the running AppImage on Linux (so that it can replace it by
// a rename), else the temporary folder.
QString download_dir();

// Downloads the release's file into `folder` (download_dir() when empty) and gives the path of
// the verified file. The body is written to "<name>.part" and renamed only once size and digest
// match; no partial file stays behind on any failure. A download fails only after `idle_timeout_s`
// seconds without progress, however long it takes in all. Throws UpdateError.
QString download(const Release &release, const Progress &progress = {}, const std::atomic<bool> *cancel = nullptr,
    const QString &folder = {}, int idle_timeout_s = DOWNLOAD_TIMEOUT_S);

}  // namespace pictrove::update
