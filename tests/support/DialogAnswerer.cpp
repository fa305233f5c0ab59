/*
 * Polls every few milliseconds for a visible modal message box and records each new box's title
 * and text once. It then runs the onShown hook and clicks the chosen button or presses Escape,
 * unless it is holding.
 */
#include "DialogAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>

DialogAnswerer::DialogAnswerer(QObject* parent)
    : QObject(parent)
{
    // The timer keeps firing inside the box's nested event loop, so polling goes on while the box
    // is open.
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(5);
    connect(m_pTimer, &QTimer::timeout, this, &DialogAnswerer::poll);
    m_pTimer->start();
}

void DialogAnswerer::answerWith(QMessageBox::StandardButton button)
{
    m_button = button;
    m_bHold = false;
    m_bEscape = false;
}

// Leaves the chosen button unchanged, so a later answerWith(button) is needed to go back to
// clicking.
void DialogAnswerer::answerWith(Answer answer)
{
    m_bHold = answer == Hold;
    m_bEscape = answer == PressEscape;
}

QMessageBox* DialogAnswerer::current() const
{
    QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() ? box : nullptr;
}

void DialogAnswerer::poll()
{
    QMessageBox* box = current();
    if (!box)
        return;
    // A property on the box marks it as recorded, so repeated polls during one box add it only
    // once.
    if (!box->property("dialogAnswererSeen").toBool()) {
        box->setProperty("dialogAnswererSeen", true);
        m_titles.append(box->windowTitle());
        m_texts.append(box->text());
        if (m_onShown)
            m_onShown(box);
    }
    if (m_bHold)
        return;
    if (m_bEscape) {
        QTest::keyClick(box, Qt::Key_Escape);
    } else if (QAbstractButton* button = box->button(m_button)) {
        button->click();
    }
}
