// A small window that shows the resident program is running until the main window replaces it.
#pragma once

#include <QWidget>

namespace pictrove {

class PlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderWindow(QWidget *parent = nullptr);
    void show_on_start();

protected:
    void closeEvent(class QCloseEvent *event) override;
};

}  // namespace pictrove
