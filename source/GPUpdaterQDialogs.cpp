// The exit confirmation and the error box.
#include "GPUpdaterQ.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>

void GPUpdaterQ::closeEvent(QCloseEvent* event)
{
    QMessageBox box(QMessageBox::Question, tr("Exit Setup"),
                    tr("Setup is not complete.\r\nIf you exit now, the program will not be installed.\r\n\r\n"
                       "You may run Setup again at another time to complete the installation.\r\n\r\nExit Setup?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    if (box.exec() == QMessageBox::Ok) {
        RollbackInstallation();
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

void GPUpdaterQ::keyPressEvent(QKeyEvent* event)
{
    // Escape asks the same question as closing the window: one stray key must not throw the
    // run's downloads away.
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

int GPUpdaterQ::ShowErrorMessage(const QString& text)
{
    if (m_pMessageBox) {
        m_pMessageBox->reject();
        m_pMessageBox = nullptr;
    }
    m_pMessageBox = new QMessageBox(QMessageBox::Warning, tr("Error"), text, QMessageBox::Ok, this);
    return m_pMessageBox->exec();
}
