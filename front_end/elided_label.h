// A one-line label for a text that may be longer than its room: cut with "…" where the room
// ends, again at every resize, the whole text as its tooltip.
#pragma once

#include <QLabel>

namespace frontend {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    Qt::TextElideMode mode_;
    QString fullText_;
};

} // namespace frontend
