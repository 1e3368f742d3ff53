#include "MainWin.h"
#include "SelMLWin.h"
#include "WindowFont.h"
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    TMain main;
    Main = &main;
    TSelML selML(&main); // hidden until the start-up sequence needs it
    SelML = &selML;
    main.show();
    const int result = app.exec();
    SelML = nullptr;
    Main = nullptr;
    return result;
}
