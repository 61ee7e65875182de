// Alerts and file panels as Qt dialogs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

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

class QtPanelPresenter final : public PanelPresenter {
public:
    long runAlert(Alert& alert, const std::shared_ptr<Window>& sheetParent) override {
        QMessageBox box(parentWidget(sheetParent));
        box.setText(QString::fromStdString(alert.messageText));
        box.setInformativeText(QString::fromStdString(alert.informativeText));
        box.setIcon(alert.alertStyle == Alert::Style::critical       ? QMessageBox::Critical
                    : alert.alertStyle == Alert::Style::informational ? QMessageBox::Information
                                                                       : QMessageBox::Warning);
        if (sheetParent) box.setWindowModality(Qt::WindowModal);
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
        QFileDialog dialog(parentWidget(sheetParent), QString::fromStdString(panel.title),
                           QString::fromStdString(panel.directoryURL.string()));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.selectFile(QString::fromStdString(panel.nameFieldStringValue));
        setFileTypes(dialog, panel.allowedFileTypes);
        if (!panel.allowedFileTypes.empty()) dialog.setDefaultSuffix(QString::fromStdString(panel.allowedFileTypes.front()));
        if (!panel.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return ModalResponse::cancel;
        panel.setChosen({std::filesystem::path(dialog.selectedFiles().front().toStdString())});
        return ModalResponse::ok;
    }

    long runOpenPanel(OpenPanel& panel, const std::shared_ptr<Window>& sheetParent) override {
        QFileDialog dialog(parentWidget(sheetParent), QString::fromStdString(panel.title),
                           QString::fromStdString(panel.directoryURL.string()));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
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
