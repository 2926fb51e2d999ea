// A label that reports a click: the small option buttons and the check box
// of the login dialog carry no text of their own, and the labels beside them
// act for them when clicked.
#pragma once

#include <QLabel>

namespace dbmender {

class ClickableLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace dbmender
