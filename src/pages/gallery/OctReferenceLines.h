#pragma once

#include "model/Img.h"
#include "model/OctFrameMetadata.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TalWinRT::OctReferenceLines {

// Where one frame's scan line lands over its reference image: the rendered image inside
// its element, the reference coordinate space, the raw end points and their projection,
// all in the coordinates of the element's parent (the overlay host).
struct ReferenceLineProjection {
    double OffsetX = 0;
    double OffsetY = 0;
    double HostWidth = 0;
    double HostHeight = 0;
    double RenderedWidth = 0;
    double RenderedHeight = 0;
    double CoordinateWidth = 0;
    double CoordinateHeight = 0;
    double RawRow1 = 0;
    double RawColumn1 = 0;
    double RawRow2 = 0;
    double RawColumn2 = 0;
    double X1 = 0;
    double Y1 = 0;
    double X2 = 0;
    double Y2 = 0;
};

// The rendered image inside its element, in the host's coordinates.
struct RenderedBounds {
    double OffsetX = 0;
    double OffsetY = 0;
    double RenderedWidth = 0;
    double RenderedHeight = 0;
    double HostWidth = 0;
    double HostHeight = 0;
};

struct ReferenceLineEndpoints {
    double Row1 = 0;
    double Column1 = 0;
    double Row2 = 0;
    double Column2 = 0;
};

struct CoordinateSpace {
    double Width = 0;
    double Height = 0;
};

struct SweepSummary {
    int32_t FirstOrder = 0;
    int32_t LastOrder = 0;
    double FirstMidRow = 0;
    double FirstMidColumn = 0;
    double LastMidRow = 0;
    double LastMidColumn = 0;
    double MinRow = 0;
    double MaxRow = 0;
    double MinColumn = 0;
    double MaxColumn = 0;
};

// Invariant "0.###".
std::string FormatNumber(double value);
bool EqualsIgnoreCase(const std::optional<std::string>& left, const std::optional<std::string>& right);
bool IsNullOrWhiteSpace(const std::optional<std::string>& text);
// Not dirty and of file type "DCM" in any letter case.
bool IsQualifiedDicomImg(const Img* img);
// At least one frame URL and one frame record.
bool IsOctSource(const Img* img);

// The first and the last (row, column) pair; negative values count as 0; all 0 with fewer
// than four values.
ReferenceLineEndpoints GetReferenceLineEndpoints(const std::vector<float>* coordinates);
// (row, column) halfway between the two end points.
std::pair<double, double> GetReferenceLineMidpoint(const std::vector<float>* coordinates);
std::string FormatReferenceCoordinates(const std::vector<float>* coordinates);

// The frame on screen: the record whose index is the current one, else the record at that
// position; none when neither exists.
const OctFrameMetadata* FindCurrentFrame(const Img& octImg);
// The frames with at least four coordinates, restricted to those naming uid when it is set.
std::vector<const OctFrameMetadata*> EnumerateRelatedReferenceFrames(const Img* octImg,
                                                                     const std::optional<std::string>& uid);
// The space the coordinates are measured in: the reference's DICOM columns and rows, grown
// to hold every point a related frame names, else the reference's pixel size.
CoordinateSpace GetReferenceCoordinateSpace(const Img* referenceImg, const Img* octImg,
                                            const std::optional<std::string>& uid);
// Rows count up from the lower edge; both fractions stay within the rendered image. None
// with fewer than four coordinates or an empty space.
std::optional<ReferenceLineProjection> ProjectReferenceLine(const RenderedBounds& bounds, CoordinateSpace space,
                                                            const std::vector<float>* coordinates);
std::optional<SweepSummary> TryGetReferenceLineSweepSummary(const Img* octImg,
                                                            const std::optional<std::string>& uid);

double GetDistanceFromPointToLineSegment(double px, double py, double x1, double y1, double x2, double y2);

std::string FormatProjection(const ReferenceLineProjection* projection);
std::string FormatSweep(const std::optional<SweepSummary>& sweep);

// The support-log message of one overlay step. targetActualSize is the target element's
// actual size when there is an element.
std::string BuildOverlayDiagnosticMessage(const std::string& reason, const std::string& outcome, const Img* octImg,
                                          const OctFrameMetadata* frame, const Img* targetImg,
                                          const std::optional<std::pair<double, double>>& targetActualSize,
                                          const ReferenceLineProjection* projection);

} // namespace TalWinRT::OctReferenceLines
