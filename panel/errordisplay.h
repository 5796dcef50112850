#pragma once
// How an error that ends a handler is shown to the operator: a modal box
// with the error icon, the application's title as caption and the message,
// and below it what the error means and what to do (errorhelp.h), where
// that is known.

#include <QString>
#include <exception>

class QWidget;

// The executable's file name without its directory, cut at the first dot,
// with every character after the first in lower case ("PANNEAU16.EXE" -> "Panneau16").
QString ApplicationTitle();
QString ApplicationTitleFor(const QString &executablePath);

// The message, with "." added when its last character sorts after ".".
QString ErrorBoxText(const QString &message);

// Shows the message modally, explained as its number says; returns when
// the operator has closed the box.
void ShowErrorMessage(QWidget *parent, const QString &message);
void ShowException(QWidget *parent, const std::exception &error);

// The text shown for an exception that is not a std::exception.
inline constexpr const char *UnexpectedErrorMessage = "Unexpected error";

// Runs one event handler. An exception it raises ends it there and is shown;
// it never travels on into the event loop. Returns whether it ran through.
template <class Handler>
bool RunHandler(QWidget *parent, Handler &&handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception &e) {
        ShowException(parent, e);
    } catch (...) {
        ShowErrorMessage(parent, UnexpectedErrorMessage);
    }
    return false;
}
