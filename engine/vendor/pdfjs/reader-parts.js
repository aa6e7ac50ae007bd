// The parts of the reader page, run in this order (reader.js sets up the
// viewer the others use) once the page has its document (reader-start.js).
// One module, so they are fetched together and all run before anything they
// started (the document's open) goes on.
import './reader.js';
import './reader-ocr.js';
import './reader-search.js';
import './reader-links.js';
import './reader-set.js';
import './reader-ask.js';
import './reader-sign.js';
import './reader-signrun.js';
import './reader-assistant.js';
import './reader-versions.js';
import './reader-edit.js';
import './reader-word.js';
