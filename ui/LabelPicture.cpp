// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabelPicture.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

// A paint that finds no matching picture goes through to the label and queues take(), which
// renders the label into a pixmap and stores it with the look it had. Later paints draw that
// pixmap while the current look still equals the stored one.
LabelPicture::LabelPicture(QLabel *label) : QObject(label), m_label(label)
{
    label->installEventFilter(this);
}

bool LabelPicture::Look::operator==(const Look &other) const
{
    return text == other.text && font == other.font && size == other.size
        && palette == other.palette && style == other.style && alignment == other.alignment
        && enabled == other.enabled && active == other.active && pixelRatio == other.pixelRatio
        && direction == other.direction;
}

LabelPicture::Look LabelPicture::look() const
{
    Look now;
    now.text = m_label->text();
    now.font = m_label->font();
    now.size = m_label->size();
    // Compared by key, not by colours: an equal palette built separately has another key and
    // merely costs a new picture.
    now.palette = m_label->palette().cacheKey();
    now.style = m_label->style();
    now.alignment = static_cast<int>(m_label->alignment());
    now.enabled = m_label->isEnabled();
    now.active = m_label->isActiveWindow();
    now.pixelRatio = m_label->devicePixelRatioF();
    now.direction = static_cast<int>(m_label->layoutDirection());
    return now;
}

bool LabelPicture::eventFilter(QObject *watched, QEvent *event)
{
    // The render in take() sends its paint through this filter too; without m_taking that paint
    // would queue another take(), again and again.
    if (watched != m_label || event->type() != QEvent::Paint || m_taking)
        return QObject::eventFilter(watched, event);
    if (!m_picture.isNull() && look() == m_taken) {
        QPainter painter(m_label);
        painter.drawPixmap(0, 0, m_picture);
        return true;
    }
    // The label paints itself this time; the picture is taken once the
    // paint is over, not from inside it.
    if (!m_pending) {
        // Further paints before take() runs share this one queued call.
        m_pending = true;
        QMetaObject::invokeMethod(this, &LabelPicture::take, Qt::QueuedConnection);
    }
    return false;
}

void LabelPicture::take()
{
    m_pending = false;
    const Look now = look();
    const qreal ratio = now.pixelRatio;
    // In device pixels: a 195 by 25 label at ratio 2 gets 390 by 50, drawn back at 195 by 25.
    QPixmap picture(now.size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    m_taking = true;
    // Its text alone: the window's background shows through as it does
    // under the label itself.
    m_label->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
    m_taking = false;
    m_picture = picture;
    m_taken = now;
}
