#include "havrel/core/ui/save_file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>

#include "havrel/core/file_util.h"

std::string AskSaveFileName(QWidget* parent, const char* filter, const char* suffix, const std::string& folder)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromUtf8(filter));
    dialog.setDefaultSuffix(QString::fromUtf8(suffix));
    if (!folder.empty())
        dialog.setDirectory(QString::fromStdString(folder));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return {};
    // A name of another format gets the format's extension, so that what is
    // written is what the name says and a side text never meets its picture.
    return WithFittingExtension(files.first().toStdString(), ExtensionsOfFilter(filter), suffix);
}

std::string AskOpenFileName(QWidget* parent, const char* filter, const std::string& folder)
{
    QFileDialog dialog(parent, QString(), QString::fromStdString(folder), QString::fromUtf8(filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front().toStdString();
}

bool CanOpenForWriting(const std::filesystem::path& path)
{
    const QFileInfo file(QString::fromStdString(path.string()));
    if (file.exists())
        return file.isFile() && file.isWritable();
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    const QFileInfo dir(QString::fromStdString(folder.string()));
    return dir.isDir() && dir.isWritable();
}

WaitCursor::WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

WaitCursor::~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
