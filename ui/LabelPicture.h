// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

class QLabel;

// Paints a label from a picture of it, taken once and again only when what
// the label shows may have changed. The credit lines move twice a second for
// as long as the radio plays, and a label shapes and lays out its text anew
// at every paint: that was most of the window's share of the program's CPU.
// The label stays a plain QLabel (its text, its accessible name); only its
// painting is answered from here.
class LabelPicture : public QObject
{
public:
    // Watches label's paint events; owned by label.
    explicit LabelPicture(QLabel *label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Everything the label's painting depends on.
    struct Look
    {
        QString text;
        QFont font;
        QSize size;
        qint64 palette = 0;
        const void *style = nullptr;
        int alignment = 0;
        bool enabled = false;
        bool active = false;
        qreal pixelRatio = 0;
        int direction = 0;
        bool operator==(const Look &other) const;
    };

    Look look() const;
    void take();

    QLabel *m_label;
    QPixmap m_picture;
    Look m_taken;
    // The label paints itself once more into the picture: let it.
    bool m_taking = false;
    bool m_pending = false;
};
