#pragma once
// Annotation sidecars: the reader's markup is kept as a whole annotated copy
// of a PDF in the support folder's "annotations" folder, named after the
// document path and the exact state of the document it was made on:
// qmrStableHash(path) + "__" + source signature (or "nosrc") + ".pdf". When the
// document changes on disk its signature changes, so the old sidecar no longer
// matches and is listed as stale. All operations fail silently.
#include "app/support/PastMove.h"

#include <string>
#include <vector>

// The sidecar folder; created (with intermediate folders) when missing.
std::string annotSidecarDir();
// "<modification seconds>-<size>" of the document (the version-store key), or
// the empty text when its attributes cannot be read.
std::string annotSourceSig(const std::string &forDoc);
// The document's current sidecar path ("nosrc" in place of an empty signature).
std::string annotSidecarPath(const std::string &forDoc);
// True exactly when the signature is not empty and the sidecar file exists.
bool annotSidecarExists(const std::string &forDoc);
// Full paths of the document's other sidecars, made on earlier states, in
// ascending name order. A "nosrc" sidecar always counts as stale.
std::vector<std::string> annotStaleSidecars(const std::string &forDoc);
// What the reader shows for the document: its current sidecar when there is
// one, otherwise the document itself.
std::string annotServedPath(const std::string &forDoc);

// Gives the sidecars of each renamed or moved document (current and stale)
// the names of its new path. Every sidecar first gets its new name, replacing
// a sidecar of that name left by an earlier file there; only then do the old
// names go. So a crash leaves every document's sidecars whole under their old
// names or under their new ones. False when some sidecar kept only its old
// name.
bool moveAnnotSidecars(const std::vector<PastPathMove> &moves);
