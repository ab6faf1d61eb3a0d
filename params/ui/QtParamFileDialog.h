/*
 * Implements the IParamFileDialog questions with Qt file dialogs parented to a given widget. The
 * owner is held through QPointer, so an owner that has been destroyed gives the dialogs a null
 * parent instead of a dangling one.
 */
#pragma once
// The parameter file dialogs with QFileDialog.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "params/core/ParamFile.h"

class QtParamFileDialog : public IParamFileDialog {
public:
    explicit QtParamFileDialog(QWidget* owner) : m_owner(owner) {}
    bool AskSavePath(const std::u16string& proposedName, const std::u16string& filter,
                     const std::u16string& defaultExt, std::string& path) override;
    bool AskOpenPath(const std::u16string& filter, const std::u16string& defaultExt,
                     std::string& path) override;

    // "desc|pattern|...||" -> "desc (pattern);;..." for QFileDialog.
    static QString ToQtFilter(const std::u16string& filter);

private:
    QPointer<QWidget> m_owner;
};
