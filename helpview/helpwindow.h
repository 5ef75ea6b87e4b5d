// The help viewer's browser window: a rich-text browser for local HTML
// pages with backward/forward/home, a location box that completes file
// names, and History and Bookmarks menus kept in two per-user files.
#pragma once

#include <QDir>
#include <QHash>
#include <QMainWindow>
#include <QMap>
#include <QStringList>
#include <QUrl>

class QAction;
class QComboBox;
class QMenu;
class QTextBrowser;

class SQHelpWindow : public QMainWindow {
    Q_OBJECT

public:
    SQHelpWindow(const QString &home, const QString &firstPage, const QString &searchDir,
        QWidget *parent = nullptr, const char *name = nullptr);
    ~SQHelpWindow() override;

    // HOME/.ostrell/history and HOME/.ostrell/bookmarks.
    static QString historyFilePath();
    static QString bookmarksFilePath();
    // The most entries a window takes from the history file.
    static constexpr int maxHistoryEntries = 20;

    // The location shown (a path for local pages), empty before any page.
    QString currentLocation() const;

public slots:
    void pathSelected(const QString &location);
    void setBackwardAvailable(bool available);
    void setForwardAvailable(bool available);
    void textChanged();
    void about();
    void openFile();
    void newWindow();
    void histChosen(int id);
    void bookmChosen(int id);
    void addBookmark();
    void slotHome();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void buildToolBar(const QString &firstPage);
    QAction *addMenuItem(QMenu *menu, const QString &text, int id);
    void addHistoryItem(const QString &location);
    void addBookmarkItem(const QString &location);
    bool historyHolds(const QString &location) const;
    void setPageDir(const QString &location);
    void showLocation(const QString &location);
    QString resolveLocation(const QString &location) const;
    bool completeLocation(QChar typed);

    QTextBrowser *pageView = nullptr;
    QComboBox *locationBox = nullptr;
    int backwardItemId = 0;
    int forwardItemId = 0;
    QDir pageDir;
    QStringList pageDirFiles;
    QStringList historyPaths;
    QStringList bookmarkPaths;
    QMap<int, QString> historyById;
    QMap<int, QString> bookmarkById;
    QMenu *historyMenu = nullptr;
    QMenu *bookmarkMenu = nullptr;
    QString homePage;

    QString searchDirectory;
    QUrl shownSource;
    QHash<int, QAction *> menuItems;
    int nextItemId = 1;
    QAction *toolBackward = nullptr;
    QAction *toolForward = nullptr;
};
