// pdf.js and its worker, started as soon as the reader page loads (a spare's
// worker is running long before it is handed a document). The worker lies
// beside this script, so it shares the page's origin.
import * as pdfjsLib from './build/pdf.mjs';

pdfjsLib.GlobalWorkerOptions.workerSrc = new URL('./build/pdf.worker.mjs', import.meta.url).href;
export const worker = new pdfjsLib.PDFWorker();
