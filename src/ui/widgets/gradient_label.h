#pragma once
// A caption label over a sky-blue gradient.
#include <QString>
#include <QWidget>

// A label painted over a vertical sky-blue gradient, its text centred and cut
// with an ellipsis at the end when it is too long.
class TGradientLabel : public QWidget {
    Q_OBJECT
public:
    explicit TGradientLabel(QWidget* parent = nullptr);
    QString text() const { return caption; }
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption;
};
