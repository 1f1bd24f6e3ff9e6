#!/bin/sh
# Makes the whole PDF files in whole/ that the PDF end finder's tests carve:
# each written by a real tool, in each of the shapes a PDF's end takes.
#
#   plain.pdf             Ghostscript (pdfwrite): a page with text and a JPEG
#                         image (DCTDecode), one cross-reference table, one
#                         end-of-file marker
#   linearized.pdf        qpdf --linearize of it: a marker after the first
#                         page's section ("startxref 0") and one at the end
#   xref-stream.pdf       qpdf --object-streams=generate: objects in object
#                         streams, a cross-reference stream instead of a table
#   two-updates.pdf       plain.pdf with two incremental updates written by
#                         MuPDF (mutool run, save "incremental"): three markers
#   xref-stream-update.pdf  xref-stream.pdf with one incremental update by MuPDF
#   attachment.pdf        qpdf --add-attachment, streams left uncompressed: a
#                         whole other PDF (linearized.pdf, with its own
#                         "%PDF-" header and markers) inside an embedded-file
#                         stream
#
# Needs: ghostscript, qpdf, mupdf-tools. Run from anywhere:
#   sh tests/carving/samples/make-pdf-samples.sh
set -eu

OUT=$(cd "$(dirname "$0")" && pwd)/whole
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
mkdir -p "$OUT"

# A page with two lines of text and a 64 x 64 colour gradient, kept as JPEG.
cat > page.ps <<'EOF'
%!PS
/Helvetica findfont 14 scalefont setfont
72 720 moveto (Torvane carving sample: Hafenfahrplan) show
72 700 moveto (Abfahrt 08:15 - Ankunft 09:40) show
/src 64 64 mul 3 mul string def
0 1 64 64 mul 1 sub {
  /i exch def
  src i 3 mul i 64 mod 4 mul put
  src i 3 mul 1 add i 64 idiv 4 mul put
  src i 3 mul 2 add 128 put
} for
gsave 72 400 translate 200 200 scale
64 64 8 [64 0 0 -64 0 64] { src } false 3 colorimage
grestore
showpage
EOF
# Fixed dates and document ids keep the output the same from run to run.
SOURCE_DATE_EPOCH=1700000000 gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoFilterColorImages=false \
  -dColorImageFilter=/DCTEncode -sOutputFile=plain.pdf page.ps
qpdf --deterministic-id plain.pdf "$OUT/plain.pdf"
qpdf --deterministic-id --linearize plain.pdf "$OUT/linearized.pdf"
qpdf --deterministic-id --object-streams=generate plain.pdf "$OUT/xref-stream.pdf"

cat > update.js <<'EOF'
// mutool run update.js IN OUT TITLE: sets the document title and appends
// the change to IN as an incremental update, written to OUT.
var doc = new PDFDocument(scriptArgs[0]);
var info = doc.getTrailer().get("Info");
if (!info || info.isNull()) {
  info = doc.addObject(doc.newDictionary());
  doc.getTrailer().put("Info", info);
}
info.put("Title", doc.newString(scriptArgs[2]));
doc.save(scriptArgs[1], "incremental");
EOF
mutool run update.js "$OUT/plain.pdf" one-update.pdf "Fahrplan, Ausgabe 2"
mutool run update.js one-update.pdf "$OUT/two-updates.pdf" "Fahrplan, Ausgabe 3"
mutool run update.js "$OUT/xref-stream.pdf" "$OUT/xref-stream-update.pdf" "Fahrplan mit Querverweisstrom"

qpdf --deterministic-id --compress-streams=n --add-attachment "$OUT/linearized.pdf" --key=fahrplan.pdf -- \
  "$OUT/plain.pdf" "$OUT/attachment.pdf"

echo "PDF samples written to $OUT"
