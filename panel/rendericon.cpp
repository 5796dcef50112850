// Build tool: renders the program's SVG icon at the given sizes into a C++
// source of pixel tables (windowicon.h), so that the running program takes
// its window icon without decoding anything.
//
//   rendericon ICON.svg OUTPUT.cpp SIZE...

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTextStream>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ICON.svg OUTPUT.cpp SIZE...\n", argv[0]);
        return 2;
    }
    // The pixels are the icon's own: no screen, and none of the scaling a
    // desktop's terminal may have set for its programs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char *scaling : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI"})
        qunsetenv(scaling);
    QGuiApplication application(argc, argv);
    const QIcon icon(QString::fromLocal8Bit(argv[1]));
    QString text;
    QTextStream out(&text);
    out << "// Made by rendericon from " << QFileInfo(argv[1]).fileName() << " at build time.\n"
        << "#include \"windowicon.h\"\n\n";
    QStringList entries;
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QImage image = size > 0 ? icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                      : QImage();
        if (image.size() != QSize(size, size)) {
            std::fprintf(stderr, "%s: cannot render %s at %s pixels\n", argv[0], argv[1], argv[i]);
            return 1;
        }
        out << "static const unsigned int icon" << size << "[] = {";
        for (int y = 0; y < size; ++y) {
            out << "\n   ";
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < size; ++x)
                out << " 0x" << QString::number(line[x], 16).rightJustified(8, '0') << "u,";
        }
        out << "\n};\n";
        entries << QString("    {%1, icon%1},\n").arg(size);
    }
    out << "\nconst TWindowIconImage WindowIconImages[] = {\n" << entries.join("") << "};\n"
        << "const int WindowIconImageCount = " << entries.size() << ";\n";
    out.flush();
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) != text.toUtf8().size()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
