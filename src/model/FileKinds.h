#pragma once

#include <string_view>

namespace TalWinRT {

// What kind of image a file type names, one list per kind for every road that reads a type:
// the capture road, the renditions and the upload. Each takes the type with or without its
// dot and in any letter case (".TIFF", "tif", "Dcm").
class FileKinds {
public:
    // JPEG (".JPG", ".JPEG", the stereo ".JPS"), PNG and BMP: decoded and shown as they are.
    static bool IsBitmap(std::string_view type);
    // ".TIF" and ".TIFF".
    static bool IsTiff(std::string_view type);
    static bool IsPdf(std::string_view type);
    static bool IsDicom(std::string_view type);
    // The kinds shown through a PNG rendition of their first page or middle frame: TIFF, PDF
    // and DICOM.
    static bool IsRendered(std::string_view type);
};

} // namespace TalWinRT
