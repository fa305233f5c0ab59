#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>

#include <functional>

class QTimer;

// Answers modal message boxes the way a user would, and records what they said.
// Every box on screen gets the current answer (a button, or Escape), unless holding.
class DialogAnswerer : public QObject
{
    Q_OBJECT
public:
    enum Answer { Hold, PressEscape };

    explicit DialogAnswerer(QObject* parent = nullptr);

    void answerWith(QMessageBox::StandardButton button);
    void answerWith(Answer answer);

    QStringList titles() const { return m_titles; }
    QStringList texts() const { return m_texts; }
    int seen() const { return m_texts.size(); }
    QMessageBox* current() const;
    // Called once for every new box, before it is answered: the place for checks while it is open
    // (the box runs a nested event loop, so the test's own code does not run meanwhile).
    void onShown(std::function<void(QMessageBox*)> hook) { m_onShown = std::move(hook); }

private slots:
    void poll();

private:
    QTimer* m_pTimer = nullptr;
    QMessageBox::StandardButton m_button = QMessageBox::Ok;
    bool m_bHold = false;
    bool m_bEscape = false;
    QStringList m_titles;
    QStringList m_texts;
    std::function<void(QMessageBox*)> m_onShown;
};
