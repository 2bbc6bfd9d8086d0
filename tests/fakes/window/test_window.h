// What pictrove_test_window shows, for the tests that look for it on the screen.
//
//   pictrove_test_window --window READY_FILE   shows a WINDOW_WIDTH x WINDOW_HEIGHT window split into
//                                              four coloured quarters; once it is on the screen,
//                                              writes its process id to READY_FILE; runs until killed
//   pictrove_test_window --screens OUT_FILE    writes one line per screen as Qt sees it:
//                                              name, x, y, width, height, device pixel ratio
//                                              (tab-separated), then exits
#pragma once

#include <QColor>

namespace pictrove::testing {

inline constexpr int WINDOW_WIDTH = 400;
inline constexpr int WINDOW_HEIGHT = 300;

// Top left, top right, bottom left, bottom right; colours no window decoration uses.
inline constexpr QRgb WINDOW_QUARTERS[4] = {0xffc81e3c, 0xff1ec83c, 0xff3c1ec8, 0xffc8c81e};

}  // namespace pictrove::testing
