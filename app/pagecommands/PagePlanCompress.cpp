// TEMPORARY local build aid, not committed: compression lands with the compression engine.
#include "app/pagecommands/PagePlanChecks.h"
namespace PageCommandRunner {
Result<PlanTexts> compressTexts(const PageCommand&, const Snapshot&) { return Failure{"not yet"}; }
}
