// panneau16: the control panel for a board with 16 switchable outputs.

#include "unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setStyle("Fusion");
    TForm1 Form1;
    Form1.show();
    return application.exec();
}
