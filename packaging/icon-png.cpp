// Build-time tool: writes the built-in application icon as PNG files for the
// hicolor icon theme, so that the installed icons are the program's own.
// Usage: sentrova-icon-png OUTDIR NAME  -> OUTDIR/<N>x<N>/apps/NAME.png
#include <cstdio>

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include "aaaa.xpm"

namespace {

struct Size {
    int pixels;
    const char* const* xpm;  // the image it is scaled from, by a whole factor
};

// Whole-factor nearest-neighbour scaling keeps the pixel art sharp.
const Size kSizes[] = {
    {16, aaaa_16_xpm}, {32, aaaa_32_xpm}, {48, aaaa_16_xpm}, {64, aaaa_32_xpm}, {128, aaaa_32_xpm}, {256, aaaa_32_xpm},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTDIR NAME\n", argv[0]);
        return 2;
    }
    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxImage::AddHandler(new wxPNGHandler);
    const wxString outDir = wxString::FromUTF8(argv[1]);
    const wxString name = wxString::FromUTF8(argv[2]);
    for (const Size& size : kSizes) {
        wxImage image(size.xpm);
        if (!image.IsOk()) {
            std::fprintf(stderr, "could not decode the built-in icon\n");
            return 1;
        }
        image.Rescale(size.pixels, size.pixels, wxIMAGE_QUALITY_NEAREST);
        const wxString dir = wxString::Format("%s/%dx%d/apps", outDir, size.pixels, size.pixels);
        if (!wxFileName::Mkdir(dir, 0755, wxPATH_MKDIR_FULL) || !image.SaveFile(dir + "/" + name + ".png", wxBITMAP_TYPE_PNG)) {
            std::fprintf(stderr, "could not write %s\n", static_cast<const char*>((dir + "/" + name + ".png").utf8_str()));
            return 1;
        }
    }
    return 0;
}
