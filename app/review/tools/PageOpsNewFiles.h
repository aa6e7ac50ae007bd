#pragma once
// The page operations that leave the document as it is and make new files:
// extract, merge (to where the person saves), split (one file per page into a
// chosen folder, under free names), split at pages and page images (new
// folders beside the document). Each ends with a toast on the page and, when
// something was made, shows it in the file manager. Main thread; the folder
// outputs do their reading and writing on a global queue.
#include "app/review/tools/PageOpQuery.h"

#include <string>
#include <vector>

class ReviewWC;

namespace PageOpsNewFiles {

// Chosen pages (0-based, in order, repeats kept) into a new PDF.
void extract(ReviewWC &window, const std::string &path, const std::vector<int> &indexes);
// One PDF per page into a chosen folder: "<stem> - p<N>.pdf", or a free
// variant of it ("<stem> - p<N> 2.pdf") when that name is taken.
void split(ReviewWC &window, const std::string &path);
// The document and chosen PDFs into one new PDF.
void merge(ReviewWC &window, const std::string &path);
// Parts cut after the given 1-based pages, in a new "(split)" folder.
void splitAt(ReviewWC &window, const std::string &path, const std::vector<int> &after);
// Page images (every page when `indexes` is empty) in a new "(images)" folder.
void toImages(ReviewWC &window, const std::string &path, const std::vector<int> &indexes,
              PageOpQuery::ImageRequest request);

// "<stem> p007.png": the page number padded to the digits of the page count.
std::string imageName(const std::string &stem, int index, int pageCount, bool jpeg);
// "<stem> p07.<ext>", the same numbering for any kind of file.
std::string numberedName(const std::string &stem, int index, int pageCount, const std::string &ext);

} // namespace PageOpsNewFiles
