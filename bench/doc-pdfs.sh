# Sourced by the benchmark scripts: the Debian documentation packages whose
# PDFs make the real-world corpora, and a copy of those PDFs into one folder.

# Packages that ship PDFs under /usr/share/doc.
doc_packages=(docbook-xsl-doc-pdf auto-multiple-choice-doc-pdf r-doc-pdf siscone-doc-pdf
              why3-doc-pdf gri-pdf-doc)

# copy_doc_pdfs DEST PACKAGE…: every PDF the installed packages ship, gzipped
# ones unpacked, each content once, into the flat folder DEST (made here).
# A package that is not installed is named on standard error and skipped.
copy_doc_pdfs() {
  local dest="$1" pkg f sum name
  shift
  mkdir -p "$dest"
  declare -A seen=()
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || { echo "run.sh: $pkg is not installed (try --install)" >&2; continue; }
    while IFS= read -r f; do
      [[ -f "$f" ]] || continue
      sum="$(md5sum < "$f" | cut -d' ' -f1)"
      [[ -n "${seen[$sum]:-}" ]] && continue
      seen[$sum]=1
      name="$dest/$(basename "${f%.gz}")"
      [[ -e "$name" ]] && name="$dest/${sum:0:8}-$(basename "${f%.gz}")"
      case "$f" in
        *.gz) gzip -dc -- "$f" > "$name" 2>/dev/null || rm -f -- "$name" ;;
        *) cp -- "$f" "$name" ;;
      esac
    done < <(dpkg -L "$pkg" | grep -iE '\.pdf(\.gz)?$' | sort -u)
  done
}
