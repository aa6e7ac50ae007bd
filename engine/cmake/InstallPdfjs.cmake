# Installs pdfjs-dist, pinned by engine/package-lock.json, with npm ci into the
# build tree and copies the parts the reader page loads beside it.
# Run with cmake -P and: NPM (the npm program, empty when none was found),
# SOURCE (engine/), WORK (a build folder for npm), DEST (the reader folder in
# the build's engine folder), STAMP (touched on success).
if(NOT NPM)
  message(FATAL_ERROR
    "npm was not found, and the reader page needs pdf.js from the npm registry. "
    "Run scripts/bootstrap (it installs Node.js and npm), or install npm, then build again.")
endif()

file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${WORK})
execute_process(
  COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --omit=optional
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE npm_result
  OUTPUT_VARIABLE npm_output
  ERROR_VARIABLE npm_output)
if(NOT npm_result EQUAL 0)
  message(FATAL_ERROR
    "npm ci could not install pdf.js for the reader page (exit ${npm_result}). "
    "It needs the npm registry, or the packages in npm's cache.\n${npm_output}")
endif()

set(dist ${WORK}/node_modules/pdfjs-dist)
if(NOT EXISTS ${dist}/legacy/build/pdf.mjs)
  message(FATAL_ERROR "npm ci finished but ${dist}/legacy/build/pdf.mjs is missing")
endif()

# A fresh copy, so files of an older pdf.js never linger.
foreach(sub build web cmaps standard_fonts iccs wasm)
  file(REMOVE_RECURSE ${DEST}/${sub})
endforeach()
file(MAKE_DIRECTORY ${DEST}/build ${DEST}/web)
# The legacy build: it carries the fallbacks that older WebKit needs.
file(COPY ${dist}/legacy/build/pdf.mjs ${dist}/legacy/build/pdf.worker.mjs
     DESTINATION ${DEST}/build)
file(COPY ${dist}/legacy/web/pdf_viewer.mjs ${dist}/legacy/web/pdf_viewer.css
          ${dist}/legacy/web/images
     DESTINATION ${DEST}/web)
file(COPY ${dist}/cmaps ${dist}/standard_fonts ${dist}/iccs ${dist}/wasm DESTINATION ${DEST})
file(COPY ${dist}/LICENSE DESTINATION ${DEST})
file(RENAME ${DEST}/LICENSE ${DEST}/LICENSE.pdfjs)
file(TOUCH ${STAMP})
