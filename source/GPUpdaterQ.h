#pragma once

#include "GPFileEntry.h"

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QVector>

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QMessageBox;
class QNetworkReply;
class QProgressBar;
class QRectF;

// The launcher window and, at once, the engine of the update run. Its member operations are
// spread over one source file per stage (GPUpdaterQ*.cpp).
class GPUpdaterQ : public QDialog
{
    Q_OBJECT
public:
    explicit GPUpdaterQ(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~GPUpdaterQ() override;

    static GPUpdaterQ* Create(const QRectF& geometry);

    bool InitWindow(const QRectF& geometry);
    bool InitWidgets();

    // Requests of the update run.
    void RequestUpdateInformation();
    void RequestFileList();
    void RequestNextFile();
    void RequestFileSignature();
    void RetryRequest();

    // Dialogs.
    int ShowErrorMessage(const QString& text);

    // Version check.
    bool CheckCompulsoryVersion();
    bool CheckCurrentVersion();

    // Planning.
    bool PrepareDownloadList(const QByteArray& data);
    QVector<GPFileEntry> ParseFileList(const QByteArray& data);
    QVector<GPFileEntry> ReadInstalledList();
    QVector<GPFileEntry> ReadJournal();
    bool ReuseLocalFile(const GPFileEntry& serverEntry, const GPFileEntry& localEntry, bool bFromJournal);

    // Storing and ledgers.
    bool StoreReceivedFile(const QByteArray& data);
    bool AppendJournalLine(const QByteArray& line);
    bool AppendLedgerLine();

    // Finish and abandon.
    void FinishUpdate();
    void RollbackInstallation();
    static bool CopyDirectory(const QString& srcPath, const QString& dstPath);

    // Seams for tests; the shipped program keeps the built-in values.
    void SetUpdateServer(const QString& host, int port);
    void SetRetryWait(int ms) { m_nRetryWaitMs = ms; }
    void SetApplicationFolder(const QString& folder) { m_applicationFolder = folder; }
    void SetReleasePublicKey(const QString& key) { m_releasePublicKey = key; }

    // Read-only views of the engine state, for tests.
    QString GetVersionString() const { return m_version; }
    const GPFileEntry& GetCurrentFile() const { return m_currentFile; }
    void SetCurrentFile(const GPFileEntry& entry) { m_currentFile = entry; }
    const QVector<GPFileEntry>& GetFileQueue() const { return m_fileQueue; }
    bool IsLauncherUpdated() const { return m_bLauncherUpdated; }
    QProgressBar* GetProgressBar() const { return m_pProgressBar; }
    QLabel* GetInfoLabel() const { return m_pInfoLabel; }

public slots:
    void OnResponseFinished(const QByteArray& readArray);
    void OnRequestFailed(QNetworkReply* pReply);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void HandleFailedAttempt(const QString& errorText);
    bool StartClient();
    bool AcceptFileList(const QByteArray& signatureFile, QString* error);
    void RememberAcceptedSerial();
    static void WaitProcessingEvents(int ms);

    QMessageBox* m_pMessageBox = nullptr;
    QProgressBar* m_pProgressBar = nullptr;
    QLabel* m_pInfoLabel = nullptr;

    QString m_version;
    GPFileEntry m_currentFile;
    QVector<GPFileEntry> m_fileQueue;
    bool m_bLauncherUpdated = false;

    QString m_updateHost;
    int m_nUpdatePort = 8021;
    int m_nRetryWaitMs = 5000;
    QString m_applicationFolder;
    QString m_releasePublicKey;
    QByteArray m_fileListData;   // list waiting for its signature
    qint64 m_nAcceptedSerial = -1; // serial of the verified list of this run
};
