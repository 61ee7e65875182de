// Alerts and file panels as Qt dialogs.
#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTreeView>

#include "platform/appkit/Panels.h"
#include "platform/appkit/qt/QtInternal.h"

namespace platform::qthost {

namespace {

QWidget* parentWidget(const std::shared_ptr<Window>& window) {
    if (!window) return nullptr;
    return hostWindowOf(*window);
}

// The "Files of type:" row: the allowed extensions named in words, then every file. Without allowed types the panel
// shows any file and the row is taken away (cleared filters would leave it standing with an empty pull-down).
void setFileTypes(QFileDialog& dialog, const std::vector<std::string>& extensions) {
    if (extensions.empty()) {
        for (const char* name : {"fileTypeCombo", "fileTypeLabel"})
            if (auto* widget = dialog.findChild<QWidget*>(name)) widget->hide();
        return;
    }
    QStringList patterns;
    for (auto& e : extensions) patterns << "*." + QString::fromStdString(e);
    dialog.setNameFilters({QObject::tr("Supported files (%1)").arg(patterns.join(' ')), QObject::tr("All files (*)")});
}

// The list's columns take the width their title and contents ask for each time a folder's list is read (a name cut
// off at a column's edge cannot be read), and the panel widens to show them all, up to the screen's width. The user
// may still drag a column wider or narrower.
void fitColumnsToContents(QFileDialog& dialog) {
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!tree || !model) return;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, tree, [&dialog, tree](const QString&) {
        int wanted = 0;
        for (int column = 0; column < tree->header()->count(); ++column) {
            if (tree->isColumnHidden(column)) continue;
            tree->resizeColumnToContents(column);
            wanted += tree->columnWidth(column);
        }
        const int shown = tree->viewport()->width();
        if (wanted > shown) {
            QScreen* screen = dialog.screen();
            const int most = screen ? screen->availableGeometry().width() * 9 / 10 : dialog.width();
            dialog.resize(std::min(most, dialog.width() + wanted - shown), dialog.height());
        }
    });
}

// The panel's message, in words above the folder and its list.
void showMessage(QFileDialog& dialog, const std::string& message) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (message.empty() || !grid) return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    const int columns = std::max(1, grid->columnCount());
    std::vector<Placed> placed;
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed p{nullptr, 0, 0, 1, 1};
        grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(i);
        placed.push_back(p);
    }
    auto* label = new QLabel(QString::fromStdString(message), &dialog);
    label->setObjectName(QtHost::filePanelMessageName);
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, columns);
    for (auto it = placed.rbegin(); it != placed.rend(); ++it)
        grid->addItem(it->item, it->row + 1, it->column, it->rows, it->columns);
}

// What a panel lets the user see and do in its folders: hidden files listed when it asks for them, no new folder
// (nor renaming or deleting) where it takes none.
void setFolderOptions(QFileDialog& dialog, const SavePanel& panel) {
    if (panel.showsHiddenFiles) dialog.setFilter(dialog.filter() | QDir::Hidden);
    dialog.setOption(QFileDialog::ReadOnly, !panel.canCreateDirectories);
}

// A dialog shown as a sheet of a window hangs where the window's own sheets hang: its top edge on the window's
// sheet line (below a player window's title bar), centred on it. It is placed each time it shows, once it has its
// size and before it reaches the screen, so Qt's own placing (centred over the parent) never shows, and again each
// time its size changes while it shows (a file dialog grows once it has laid out its folders), so it is placed by
// its final size.
void hangFrom(QWidget& dialog, Window& parent) {
    const QSize size = dialog.frameGeometry().size();
    // The window's delegate decides the line for a sheet: a window of the dialog's size, never shown, stands for it.
    auto standIn = Window::make({0, 0, double(size.width()), double(size.height())}, WindowStyleMask::borderless);
    const Rect frame = parent.frameForSheet(*standIn, {double(size.width()), double(size.height())});
    dialog.move(toQt(frame).topLeft());
}

template <class Dialog>
class Sheet : public Dialog {
public:
    template <class... Arguments>
    explicit Sheet(const std::shared_ptr<Window>& sheetParent, Arguments&&... arguments)
        : Dialog(parentWidget(sheetParent), std::forward<Arguments>(arguments)...), sheetParent_(sheetParent) {
        if (sheetParent) this->setWindowModality(Qt::WindowModal);
    }

protected:
    void showEvent(QShowEvent* event) override {
        Dialog::showEvent(event);
        if (auto parent = sheetParent_.lock()) hangFrom(*this, *parent);
    }
    void resizeEvent(QResizeEvent* event) override {
        Dialog::resizeEvent(event);
        if (!this->isVisible()) return;
        if (auto parent = sheetParent_.lock()) hangFrom(*this, *parent);
    }

private:
    std::weak_ptr<Window> sheetParent_;
};

// A file dialog that, where the panel takes folders as well as files, chooses the selected folders on its accept
// button instead of going into them (a double click still opens a folder to look inside).
class FilesAndFoldersDialog final : public Sheet<QFileDialog> {
public:
    FilesAndFoldersDialog(const std::shared_ptr<Window>& sheetParent, const QString& title, const QString& folder,
                          bool foldersToo)
        : Sheet<QFileDialog>(sheetParent, title, folder), foldersToo_(foldersToo) {
        setOption(QFileDialog::DontUseNativeDialog);
    }
    void accept() override {
        if (foldersToo_) {
            const QStringList chosen = selectedFiles();
            const bool allFolders = !chosen.isEmpty() && std::all_of(chosen.begin(), chosen.end(), [](const QString& f) {
                return QFileInfo(f).isDir();
            });
            if (allFolders) return QDialog::accept();
        }
        QFileDialog::accept();
    }

private:
    bool foldersToo_;
};

class QtPanelPresenter final : public PanelPresenter {
public:
    long runAlert(Alert& alert, const std::shared_ptr<Window>& sheetParent) override {
        Sheet<QMessageBox> box(sheetParent);
        box.setText(QString::fromStdString(alert.messageText));
        box.setInformativeText(QString::fromStdString(alert.informativeText));
        box.setIcon(alert.alertStyle == Alert::Style::critical       ? QMessageBox::Critical
                    : alert.alertStyle == Alert::Style::informational ? QMessageBox::Information
                                                                       : QMessageBox::Warning);
        std::vector<QPushButton*> buttons;
        for (auto& b : alert.buttons()) {
            auto* button = box.addButton(QString::fromStdString(b.title), QMessageBox::ActionRole);
            buttons.push_back(button);
            if (b.keyEquivalent == "\r") box.setDefaultButton(button);
            if (b.keyEquivalent == "\x1b") box.setEscapeButton(button);
        }
        QCheckBox* check = nullptr;
        if (alert.showsSuppressionButton) {
            check = new QCheckBox(QObject::tr("Do not show this message again"));
            check->setChecked(alert.suppressionButtonOn);
            box.setCheckBox(check);
        }
        box.exec();
        if (check) alert.suppressionButtonOn = check->isChecked();
        for (size_t i = 0; i < buttons.size(); ++i)
            if (box.clickedButton() == buttons[i]) return alert.buttons()[i].tag;
        return alert.buttons().empty() ? ModalResponse::alertFirstButton : alert.buttons().back().tag;
    }

    long runSavePanel(SavePanel& panel, const std::shared_ptr<Window>& sheetParent) override {
        Sheet<QFileDialog> dialog(sheetParent, QString::fromStdString(panel.title),
                                  QString::fromStdString(panel.directoryURL.string()));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        setFolderOptions(dialog, panel);
        fitColumnsToContents(dialog);
        showMessage(dialog, panel.message);
        dialog.selectFile(QString::fromStdString(panel.nameFieldStringValue));
        setFileTypes(dialog, panel.allowedFileTypes);
        if (!panel.allowedFileTypes.empty()) dialog.setDefaultSuffix(QString::fromStdString(panel.allowedFileTypes.front()));
        if (!panel.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return ModalResponse::cancel;
        panel.setChosen({std::filesystem::path(dialog.selectedFiles().front().toStdString())});
        return ModalResponse::ok;
    }

    long runOpenPanel(OpenPanel& panel, const std::shared_ptr<Window>& sheetParent) override {
        FilesAndFoldersDialog dialog(sheetParent, QString::fromStdString(panel.title),
                                     QString::fromStdString(panel.directoryURL.string()),
                                     panel.canChooseDirectories && panel.canChooseFiles);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        setFolderOptions(dialog, panel);
        fitColumnsToContents(dialog);
        showMessage(dialog, panel.message);
        if (panel.canChooseDirectories && !panel.canChooseFiles) dialog.setFileMode(QFileDialog::Directory);
        else dialog.setFileMode(panel.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        setFileTypes(dialog, panel.allowedFileTypes);
        if (!panel.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
        if (dialog.exec() != QDialog::Accepted) return ModalResponse::cancel;
        std::vector<std::filesystem::path> urls;
        for (auto& f : dialog.selectedFiles()) urls.emplace_back(f.toStdString());
        if (urls.empty()) return ModalResponse::cancel;
        panel.setChosen(urls);
        return ModalResponse::ok;
    }
};

}  // namespace

void installPanelPresenter() { PanelPresenter::set(std::make_shared<QtPanelPresenter>()); }

}  // namespace platform::qthost

namespace platform {

std::optional<QtHost::ShownFilePanel> QtHost::shownFilePanel() {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return std::nullopt;
    ShownFilePanel shown;
    shown.folder = dialog->directory().absolutePath().toStdString();
    if (auto* message = dialog->findChild<QLabel*>(filePanelMessageName)) shown.message = message->text().toStdString();
    shown.acceptTitle = dialog->labelText(QFileDialog::Accept).toStdString();
    shown.showsHiddenFiles = (dialog->filter() & QDir::Hidden) != 0;
    shown.canCreateFolders = !dialog->testOption(QFileDialog::ReadOnly);
    const QRect frame = dialog->frameGeometry();
    shown.x = frame.x();
    shown.y = frame.y();
    shown.width = frame.width();
    shown.height = frame.height();
    if (auto* model = dialog->findChild<QFileSystemModel*>())
        shown.listRead = model->rowCount(model->index(dialog->directory().absolutePath())) > 0;
    if (auto* tree = dialog->findChild<QTreeView*>("treeView")) {
        for (int column = 0; column < tree->header()->count(); ++column) {
            if (tree->isColumnHidden(column)) continue;
            shown.columnWidths.push_back(tree->columnWidth(column));
            shown.columnContentWidths.push_back(
                std::max(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column),
                         tree->header()->sectionSizeHint(column)));
        }
    }
    return shown;
}

bool QtHost::chooseInShownFilePanel(const std::string& path) {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return false;
    // As the user does: into the folder that holds it, its name typed into the name field (a focused field keeps
    // what it holds when a file is selected in code), then the accept button.
    const QFileInfo info(QString::fromStdString(path));
    dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(info.fileName());
    QMetaObject::invokeMethod(dialog, "accept");
    return true;
}

void QtHost::cancelShownFilePanel() {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
}

}  // namespace platform
