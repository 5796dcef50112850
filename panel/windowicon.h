#pragma once
// The window icon, compiled in: the program's SVG icon rendered at a few
// sizes at build time (rendericon), as premultiplied ARGB pixels
// (QImage::Format_ARGB32_Premultiplied), row by row.

struct TWindowIconImage {
    int size; // width and height
    const unsigned int *pixels;
};

extern const TWindowIconImage WindowIconImages[];
extern const int WindowIconImageCount;
