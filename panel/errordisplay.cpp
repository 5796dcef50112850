/*
 * Builds the caption and text of the error box and shows it modally, turning an exception's what()
 * from the local 8-bit encoding into a QString first.
 */
#include "errordisplay.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

QString ApplicationTitleFor(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    name = name.left(name.indexOf('.')); // left(-1) keeps the whole name
    // The first character keeps its case: "panneau16.bin" gives "panneau16", not "Panneau16".
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() { return ApplicationTitleFor(QCoreApplication::applicationFilePath()); }

QString ErrorBoxText(const QString &message)
{
    // The comparison is by character code: "Failed" gains a full stop, while "Failed!" stays as it
    // is, since '!' (33) sorts before '.' (46).
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + '.';
    return message;
}

void ShowErrorMessage(QWidget *parent, const QString &message)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message), QMessageBox::Ok, parent);
    box.exec();
}

void ShowException(QWidget *parent, const std::exception &error)
{
    ShowErrorMessage(parent, QString::fromLocal8Bit(error.what()));
}
