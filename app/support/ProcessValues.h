#pragma once
// Values set once by the program entry before any launch mode runs and read
// everywhere afterwards. Written on the main thread before any other thread
// exists; never written again (tests call setProcessValues() after moving HOME).
#include "app/support/Brand.h"

#include <filesystem>
#include <optional>
#include <string>

// The user's home folder.
extern std::string kHome;
// The working folder "~/Ostrel Review and Compare": generated pages, engine
// input and output, the covers folder.
extern std::string kArchive;
// The configuration document: config.json in the support folder.
extern std::string kConfigPath;
// The brand record of this process (Brand::current()), copied before any page
// or window that shows the brand name is composed.
extern Brand kBrand;
// The loading page composed from the brand name (loadingHTML).
extern std::string kLoadingHTML;
// The application version: the bundle's VERSION resource, else the engine's
// copy in the agent-skills folder, else "1.0.0".
extern std::string kVersion;
// Version-store limits: snapshots kept unconditionally per document, and the
// age in days past which an older snapshot may go.
extern int versionKeepNewest;
extern double versionKeepDays;
// How file drops onto a review window are caught: 2 removes the web view's
// own drag handling after the page loads, 3 lays a drop overlay over it.
extern int kDragMode;

// The native editor's page geometry, in points.
extern double kPageWidthMax;
extern double kPageMarginH;
extern double kPageMarginV;
extern double kCanvasPadV;

// An sRGB colour with components from 0 to 1.
struct QmrRGBA {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const QmrRGBA&, const QmrRGBA&) = default;
};
// The native editor's night colours.
extern QmrRGBA kEdNightPaper;
extern QmrRGBA kEdNightCanvas;
extern QmrRGBA kEdNightBar;
extern QmrRGBA kEdNightInk;
extern QmrRGBA kEdNightNotice;

// Computes the values above from the environment (HOME, XDG_*) and the
// bundle's resources.
void setProcessValues();

// The pieces setProcessValues() uses, apart for tests.
// The version: `resourcesDir`/VERSION, else the agent-skills copy under
// `home`, else "1.0.0"; white space around the text is trimmed and a file of
// white space only counts as missing.
std::string readVersion(const std::filesystem::path& resourcesDir, const std::filesystem::path& home);
// The drag mode from `resourcesDir`/drag_mode: a decimal integer with an
// optional sign; 3 when the file is missing or holds anything else.
int readDragMode(const std::filesystem::path &resourcesDir);

// Feature keys of journey records, in order; the raw value is the lower-case
// name ("export" for export_).
enum class RecordFeature { signin, open, sync, save, share, export_ };
const char* rawValue(RecordFeature feature);
// The feature with this raw value; none for any other text.
std::optional<RecordFeature> recordFeature(const std::string& raw);
