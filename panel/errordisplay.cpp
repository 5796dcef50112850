/*
 * Turns an error into a modal critical box, the message on top and the explanation from
 * panel::ExplainError beneath. Messages and exceptions alike end in showBox, which returns once
 * the box is closed. The explanation draws on an error number, and the callers differ in where
 * they get it.
 */
#include "errordisplay.h"

#include "comerror.h"
#include "errorhelp.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

QString ApplicationTitleFor(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    name = name.left(name.indexOf('.')); // left(-1) keeps the whole name
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() { return ApplicationTitleFor(QCoreApplication::applicationFilePath()); }

QString ErrorBoxText(const QString &message)
{
    // The empty test comes first because back() needs a character. "Timeout" gains a full stop;
    // "Failed!" stays as it is, '!' sorting before '.'.
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + '.';
    return message;
}

namespace {

QString explanationOf(const std::string &message, int osError, const std::string &holder = {})
{
    return QString::fromStdString(panel::ExplainError(message, osError, holder));
}

void showBox(QWidget *parent, const QString &message, const QString &explanation)
{
    // (a box over an iconified window would stand alone, and the window
    // could not be brought back until it closes: the window first)
    if (QWidget *window = parent ? parent->window() : nullptr; window && window->isMinimized())
        window->showNormal();
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message), QMessageBox::Ok, parent);
    box.setInformativeText(explanation);
    box.exec();
}

} // namespace

void ShowErrorMessage(QWidget *parent, const QString &message)
{
    const std::string text = message.toStdString();
    showBox(parent, message, explanationOf(text, panel::ErrorNumberIn(text)));
}

void ShowException(QWidget *parent, const std::exception &error)
{
    const QString message = QString::fromLocal8Bit(error.what());
    // A link exception carries its own error number and holder; for others the number is looked
    // for in the text.
    if (const auto *link = dynamic_cast<const seriallink::EComPort *>(&error))
        showBox(parent, message, explanationOf(error.what(), link->Errno(), link->Holder()));
    else
        ShowErrorMessage(parent, message);
}
