// Linked into every test program that builds the panel's window itself
// (without RunPanel): its buttons are seen through the accessibility
// bridge as the program shows them, named and pressed as there, from the
// moment the test's application is made.

#include "accessiblespeedbutton.h"

#include <QCoreApplication>

Q_COREAPP_STARTUP_FUNCTION(InstallSpeedButtonAccessibility)
