// Seeding an account with many images at once, for tests and benchmarks of the gallery.
#pragma once

#include "store.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <string>

namespace pictrove::devserver {

inline constexpr int MAX_SEED_COUNT = 5000;

struct SeedResult {
    int status = 200;    // 400 for fields that do not describe a seeding, 500 when it could not be stored
    QString error;       // the error code's description when status is not 200
    QJsonObject answer;  // seeded, first_id, last_id, account
};

// Adds `count` generated PNG images to an account (default `default_account`), as if uploaded
// one after the other up to now, the last one newest. Fields: count (1…MAX_SEED_COUNT),
// account, name (the file name; "{n}" becomes the image's number, 4 digits; default
// "Bildschirmfoto-{n}.png"), width and height (16…2000, default 400 × 300).
SeedResult seed_images(Store &store, const std::map<std::string, std::string> &fields, const QString &default_account);

}  // namespace pictrove::devserver
