/*
 * Builds the launcher window and starts the update run. Create makes the dialog with no parent and
 * lets InitWindow set the icon, title, fixed size and flags, connect the shared request object's
 * done and failed signals to the dispatch and failure slots, and lay out the progress bar and
 * label. Only then does it make the application folder the working directory and send the first
 * request. The constructor takes the update host from the build configuration and the folder from
 * Qt; SetUpdateServer can replace host and port before a run.
 */
#include "GPUpdaterQ.h"

#include "BuildConfig.h"
#include "GPHttpRequestQ.h"

#include <QApplication>
#include <QBrush>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QRectF>

GPUpdaterQ::GPUpdaterQ(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_updateHost(QStringLiteral(KAVREN_UPDATE_HOST))
    , m_applicationFolder(QCoreApplication::applicationDirPath())
{
}

GPUpdaterQ::~GPUpdaterQ()
{
    // Each widget is deleted and its pointer nulled here, so it leaves the dialog's child list
    // before QDialog's destructor deletes the remaining children.
    delete m_pProgressBar;
    m_pProgressBar = nullptr;
    delete m_pInfoLabel;
    m_pInfoLabel = nullptr;
    delete m_pMessageBox;
    m_pMessageBox = nullptr;
}

GPUpdaterQ* GPUpdaterQ::Create(const QRectF& geometry)
{
    GPUpdaterQ* pWindow = new GPUpdaterQ(nullptr, Qt::WindowFlags());
    // When setup fails, the window is destroyed and no request is sent, so the caller gets null.
    if (!pWindow->InitWindow(geometry)) {
        delete pWindow;
        return nullptr;
    }
    // This must come before the first request, because every later stage works with relative
    // paths: download, ledger, journal and serial file.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    pWindow->RequestUpdateInformation();
    return pWindow;
}

bool GPUpdaterQ::InitWindow(const QRectF& geometry)
{
    static QIcon s_icon(QStringLiteral(":/Resources/kavren2.ico"));
    QApplication::setWindowIcon(s_icon);

    setWindowTitle(tr("Liveupdate"));
    setFixedSize(int(geometry.width()), int(geometry.height()));
    setFocusPolicy(Qt::StrongFocus);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint);

    GPHttpRequestQ* pRequest = GPHttpRequestQ::GetInstance();
    // The request object is one shared instance, so every answer, whatever stage sent it, reaches
    // this window.
    connect(pRequest, &GPHttpRequestQ::requestDone, this, &GPUpdaterQ::OnResponseFinished);
    connect(pRequest, &GPHttpRequestQ::requestFailed, this, &GPUpdaterQ::OnRequestFailed);

    return InitWidgets();
}

bool GPUpdaterQ::InitWidgets()
{
    QPalette windowPalette = palette();
    windowPalette.setBrush(backgroundRole(), QBrush(QPixmap(QStringLiteral(":/Resources/kavrenbg.png"))));
    setPalette(windowPalette);

    m_pProgressBar = new QProgressBar(this);
    m_pProgressBar->setTextVisible(false);
    m_pProgressBar->move(10, 75);
    m_pProgressBar->setFixedSize(374, 20);

    m_pInfoLabel = new QLabel(this);
    QPalette labelPalette = m_pInfoLabel->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    m_pInfoLabel->setPalette(labelPalette);
    m_pInfoLabel->move(10, 105);
    m_pInfoLabel->setFixedSize(374, 30);

    // Always true, so InitWindow always succeeds.
    return true;
}

void GPUpdaterQ::SetUpdateServer(const QString& host, int port)
{
    m_updateHost = host;
    m_nUpdatePort = port;
}
