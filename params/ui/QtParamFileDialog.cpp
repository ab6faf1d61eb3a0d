/*
 * Puts the parameter-file save and open questions to the user through a modal QFileDialog parented
 * to the stored widget. The program's pipe-separated filter text is first turned into Qt's filter
 * syntax. Both questions return false when the dialog is cancelled or ends with no file selected.
 * Otherwise they write the first chosen file as a local 8-bit path.
 */
#include "params/ui/QtParamFileDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

#include "base/qt/QtText.h"

QString QtParamFileDialog::ToQtFilter(const std::u16string& filter) {
    QStringList parts = Q(filter).split(QLatin1Char('|'));
    QStringList entries;
    // Parts are read in pairs, so a trailing description with no pattern after it is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString desc = parts[i].trimmed();
        const QString pattern = parts[i + 1].trimmed();
        if (desc.isEmpty() && pattern.isEmpty()) break;  // the closing "||"
        const QString tail = "(" + pattern + ")";
        // The language text may already name the pattern.
        while (desc.endsWith(tail + " " + tail)) desc.chop(tail.size() + 1);
        // Example: "Params|*.prm" gives "Params (*.prm)"; "Params (*.prm) (*.prm)" is chopped back
        // to one tail and then left as it is.
        if (!desc.endsWith(tail)) desc += " " + tail;
        entries << desc;
    }
    return entries.join(QStringLiteral(";;"));
}

bool QtParamFileDialog::AskSavePath(const std::u16string& proposedName, const std::u16string& filter,
                                    const std::u16string& defaultExt, std::string& path) {
    QFileDialog dlg(m_owner.data());
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilter(ToQtFilter(filter));
    dlg.setDefaultSuffix(Q(defaultExt));
    dlg.selectFile(Q(proposedName));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    // QFile::encodeName gives the name in the local 8-bit file-name encoding rather than UTF-16,
    // and that encoding is what the std::string carries.
    path = QFile::encodeName(dlg.selectedFiles().first()).toStdString();
    return true;
}

bool QtParamFileDialog::AskOpenPath(const std::u16string& filter, const std::u16string& defaultExt,
                                    std::string& path) {
    QFileDialog dlg(m_owner.data());
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilter(ToQtFilter(filter));
    dlg.setDefaultSuffix(Q(defaultExt));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    path = QFile::encodeName(dlg.selectedFiles().first()).toStdString();
    return true;
}
