#!/bin/sh
# Makes the sample files that the signature tests hold the shipped header
# signatures against: every file here was written by a real tool (ImageMagick,
# exiftool, ffmpeg, ghostscript, zip, 7z, xz, bzip2, sqlite3, gcc, Python's standard
# library), not typed in by hand.
#
# Only the first 512 bytes of each file are kept: a header signature is always
# found inside the first sector of a file, and the carving engines look at
# nothing else to recognise a file's start. That keeps the samples tiny.
#
# File names: <search>-<what>.<extension>, where <search> is "photo", "video"
# or "sig" (the pair of signature data files the file type belongs to) and
# <extension> is the extension the carving search must give the file.
#
# Needs: imagemagick, libimage-exiftool-perl, ffmpeg, zip, p7zip-full, xz-utils,
# bzip2, sqlite3, gcc, python3, ghostscript (PDF and the ICC profile of the
# ICC JPEG), python3-xlwt and libgsf-bin (compound files), enscript (RTF),
# libjxl-tools (JPEG XL).
# Run from anywhere: sh tests/carving/samples/make-samples.sh
set -eu

OUT=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

keep() {  # keep SOURCE NAME: the first sector of SOURCE as OUT/NAME
    head -c 512 "$1" > "$OUT/$2"
}

ff() {  # ffmpeg, quiet, overwrite
    ffmpeg -nostdin -hide_banner -loglevel error -y "$@"
}

# --- photos ------------------------------------------------------------------
convert -size 16x16 gradient:red-blue base.png
keep base.png photo-png.png
convert base.png jfif.jpg
keep jfif.jpg photo-jfif.jpg
# A camera-style JPEG: Exif first, no JFIF segment.
cp jfif.jpg exif.jpg
exiftool -q -overwrite_original -JFIF:all= -Make=Torvane -Model=Sample exif.jpg
keep exif.jpg photo-exif.jpg
# A JPEG without any application segment: quantisation table first.
cp jfif.jpg bare.jpg
exiftool -q -overwrite_original -all= bare.jpg
keep bare.jpg photo-bare.jpg
# An ICC profile first.
cp jfif.jpg icc.jpg
exiftool -q -overwrite_original -JFIF:all= "-ICC_Profile<=/usr/share/color/icc/ghostscript/srgb.icc" icc.jpg
keep icc.jpg photo-icc.jpg
# CMYK JPEGs carry the Adobe segment.
convert base.png -colorspace CMYK adobe.jpg
keep adobe.jpg photo-adobe.jpg
# Photoshop resource block (IPTC) first.
cp jfif.jpg irb.jpg
exiftool -q -overwrite_original -JFIF:all= -IPTC:Keywords=sample irb.jpg
keep irb.jpg photo-irb.jpg
convert base.png GIF:gif89.gif
keep gif89.gif photo-gif89.gif
convert base.png GIF87:gif87.gif
keep gif87.gif photo-gif87.gif
convert base.png -define tiff:endian=lsb intel.tif
keep intel.tif photo-intel.tif
convert base.png -define tiff:endian=msb motorola.tif
keep motorola.tif photo-motorola.tif
convert base.png psd.psd
keep psd.psd photo-psd.psd
convert base.png -type TrueColor BMP3:true.bmp
keep true.bmp photo-truecolour.bmp
convert -size 256x1 gradient:black-white -type Palette BMP3:pal.bmp
keep pal.bmp photo-palette.bmp
# ImageMagick's own BMP writer (as GIMP's) gives the version 5 info header
# (124 bytes, pixels at 138, a palette before them).
convert base.png -type TrueColor BMP:true5.bmp
keep true5.bmp photo-truecolour-v5.bmp
convert -size 256x1 gradient:black-white -type Palette BMP:pal5.bmp
keep pal5.bmp photo-palette-v5.bmp
convert base.png heic.heic
keep heic.heic photo-heic.heic
convert base.png webp.webp
keep webp.webp photo-webp.webp
convert base.png jp2.jp2
keep jp2.jp2 photo-jp2.jp2
convert base.png avif.avif
keep avif.avif photo-avif.avif
# cjxl writes its box container when it keeps metadata (here: a JPEG
# recompressed, with the data that rebuilds it).
cjxl jfif.jpg jxl.jxl > /dev/null 2>&1
keep jxl.jxl photo-jxl.jxl

# --- videos ------------------------------------------------------------------
ff -f lavfi -i testsrc=size=32x32:rate=5 -t 0.4 -pix_fmt yuv420p -c:v mpeg4 clip.mp4
keep clip.mp4 video-isom.mp4
ff -i clip.mp4 -c copy -brand mp41 mp41.mp4
keep mp41.mp4 video-mp41.mp4
ff -i clip.mp4 -c copy -brand mp42 mp42.mp4
keep mp42.mp4 video-mp42.mp4
ff -i clip.mp4 -c copy -brand avc1 avc1.mp4
keep avc1.mp4 video-avc1.mp4
# Brands of the ISO family: iso2 (as MP4Box writes it) and dash set by hand;
# iso4, iso5 and iso6 as ffmpeg writes them for negative composition
# offsets, fragments with a default base (as streamed recordings) and CMAF.
ff -i clip.mp4 -c copy -brand iso2 iso2.mp4
keep iso2.mp4 video-iso2.mp4
ff -i clip.mp4 -c copy -movflags negative_cts_offsets iso4.mp4
keep iso4.mp4 video-iso4.mp4
ff -i clip.mp4 -c copy -movflags frag_keyframe+empty_moov+default_base_moof iso5.mp4
keep iso5.mp4 video-iso5.mp4
ff -i clip.mp4 -c copy -movflags +cmaf iso6.mp4
keep iso6.mp4 video-iso6.mp4
ff -i clip.mp4 -c copy -brand dash dash.mp4
keep dash.mp4 video-dash.mp4
# Smooth Streaming, as ffmpeg writes it for a live server: brand isml.
ff -i clip.mp4 -c copy -f ismv isml.ismv
keep isml.ismv video-isml.mp4
ff -i clip.mp4 -c copy -f ipod m4v.m4v
keep m4v.m4v video-ipod.m4v
ff -i clip.mp4 -c copy mov.mov
keep mov.mov video-qt.mov
ff -i clip.mp4 -c copy mkv.mkv
keep mkv.mkv video-mkv.mkv
ff -i clip.mp4 -c copy avi.avi
keep avi.avi video-avi.avi
ff -i clip.mp4 -c:v flv flv.flv
keep flv.flv video-flv.flv
ff -i clip.mp4 -c:v wmv2 wmv.wmv
keep wmv.wmv video-wmv.wmv
ff -i clip.mp4 -c:v h263 -s 128x96 3gp.3gp
keep 3gp.3gp video-3gp.3gp
ff -i clip.mp4 -c:v h263 -s 128x96 -brand 3gp5 3gp5.3gp
keep 3gp5.3gp video-3gp5.3gp
ff -i clip.mp4 -c:v h263 -s 128x96 -brand 3gp6 3gp6.3gp
keep 3gp6.3gp video-3gp6.3gp
ff -i clip.mp4 -c:v h263 -s 128x96 3g2.3g2
keep 3g2.3g2 video-3g2.3g2
ff -i clip.mp4 -c:v rv10 -s 128x96 rm.rm
keep rm.rm video-rm.rm
ff -i clip.mp4 -c:v mpeg2video -s 128x96 -r 25 mxf.mxf
keep mxf.mxf video-mxf.mxf

# --- documents, archives, audio ------------------------------------------------
printf '%%!PS\n/Helvetica findfont 12 scalefont setfont 72 720 moveto (Torvane sample) show showpage\n' > page.ps
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile=pdf.pdf page.ps
keep pdf.pdf sig-pdf.pdf
printf 'Torvane sample\n' > note.txt
zip -q zip.zip note.txt
keep zip.zip sig-zip.zip
7z a -bd -bso0 7z.7z note.txt
keep 7z.7z sig-7z.7z
xz -c note.txt > xz.xz
keep xz.xz sig-xz.xz
bzip2 -c note.txt > bz2.bz2
keep bz2.bz2 sig-bz2.bz2
sqlite3 db.sqlite 'CREATE TABLE t(x); INSERT INTO t VALUES (1);'
keep db.sqlite sig-sqlite.sqlite
ff -f lavfi -i sine=frequency=440:duration=0.2 tone.wav
keep tone.wav sig-wav.wav
# With a 64-bit size possible, ffmpeg keeps room for it in a JUNK chunk ahead
# of the format chunk (as recorders that may run past 4 GB do).
ff -f lavfi -i sine=frequency=440:duration=0.2 -rf64 auto tone-junk.wav
keep tone-junk.wav sig-wav-junk.wav
ff -f lavfi -i sine=frequency=440:duration=0.2 -rf64 always tone-rf64.wav
keep tone-rf64.wav sig-wav-rf64.wav
ff -i tone.wav -c:a flac flac.flac
keep flac.flac sig-flac.flac
ff -i tone.wav -c:a flac ogg.ogg
keep ogg.ogg sig-ogg.ogg
ff -i tone.wav -c:a aac m4a.m4a
keep m4a.m4a sig-m4a.m4a
ff -i tone.wav -c:a libmp3lame -id3v2_version 4 -metadata title=Sample id3v24.mp3
keep id3v24.mp3 sig-id3v24.mp3
ff -i tone.wav -c:a libmp3lame -id3v2_version 3 -metadata title=Sample id3v23.mp3
keep id3v23.mp3 sig-id3v23.mp3
printf 'int main(void) { return 0; }\n' > prog.c
gcc -o prog prog.c
keep prog sig-elf.elf
python3 - <<'EOF'
import email.message, email.generator, xml.etree.ElementTree as ET
msg = email.message.EmailMessage()
msg["Return-Path"] = "<sample@torvane.example>"
msg["From"] = "sample@torvane.example"
msg["To"] = "owner@torvane.example"
msg["Subject"] = "Sample"
msg.set_content("A sample message.\n")
with open("mail.eml", "w") as f:
    email.generator.Generator(f).flatten(msg)
root = ET.Element("sample")
ET.SubElement(root, "item").text = "Torvane"
ET.ElementTree(root).write("doc.xml", encoding="UTF-8", xml_declaration=True)
EOF
keep mail.eml sig-mail.eml
keep doc.xml sig-doc.xml

# --- whole files, for the end finders ------------------------------------------
# Small files kept whole in whole/: FLAC (stereo with each way of coding a
# channel pair, 24-bit, and one written to a pipe, whose STREAMINFO holds no
# sample count), XZ (one block without sizes; blocks with sizes, SHA-256
# checks and an x86 filter before LZMA2) and bzip2 (three blocks; two
# streams one after the other).
mkdir -p "$OUT/whole"
W="$OUT/whole"
ff -f lavfi -i "sine=frequency=440:duration=0.12" -f lavfi -i "anoisesrc=duration=0.12:amplitude=0.05:seed=3" \
  -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=mono" -ar 44100 -c:a flac -fflags +bitexact -flags:a +bitexact "$W/mono.flac"
for mode in left_side right_side mid_side indep; do
  ff -f lavfi -i "sine=frequency=440:duration=0.2" -f lavfi -i "sine=frequency=660:duration=0.2" \
    -filter_complex "[0][1]amerge=inputs=2" -ar 44100 -c:a flac -ch_mode $mode -fflags +bitexact -flags:a +bitexact "$W/stereo-$mode.flac"
done
ff -f lavfi -i "anoisesrc=duration=0.15:amplitude=0.3:seed=5" -ar 48000 -c:a flac -sample_fmt s32 -lpc_type levinson \
  -fflags +bitexact -flags:a +bitexact "$W/noise-24bit.flac"
ff -f lavfi -i "sine=frequency=300:duration=0.25" -ar 22050 -c:a flac -fflags +bitexact -flags:a +bitexact -f flac - > "$W/piped.flac"
python3 -c "
import random
r = random.Random(7)
words = ['torvane', 'sector', 'cluster', 'carving', 'folder', 'volume', 'record', 'block']
print('\\n'.join(' '.join(r.choice(words) for _ in range(12)) + ' %d' % i for i in range(2600)))
" > text.txt
xz -T1 -c text.txt > "$W/one-block.xz"
xz -T2 --block-size=40KiB --check=sha256 -c text.txt > "$W/blocks.xz"
xz -T1 --x86 --lzma2=preset=6 -c prog > "$W/x86.xz"
bzip2 -1 -c text.txt > "$W/three-blocks.bz2"
head -c 20000 text.txt | bzip2 -c > a.bz2
tail -c 30000 text.txt | bzip2 -c > b.bz2
cat a.bz2 b.bz2 > "$W/two-streams.bz2"
# Bitmaps as ImageMagick writes them by default (version 5 info header), true
# colour and with a palette, and one with the version 3 header: their size
# field gives their end.
convert -size 40x30 gradient:red-blue -type TrueColor BMP:"$W/truecolour-v5.bmp"
convert -size 64x20 gradient:black-white -type Palette BMP:"$W/palette-v5.bmp"
convert -size 40x30 gradient:green-yellow -type TrueColor BMP3:"$W/truecolour-v3.bmp"
# Compound files: a spreadsheet written by xlwt (its FAT after the workbook
# stream), and one written by libgsf holding a short note (in the mini
# stream), a stored ZIP archive (whose header starts a sector) and a text of
# 69 KB, so that its FAT takes two sectors.
/usr/bin/python3 - <<'EOF2'
import xlwt
book = xlwt.Workbook()
sheet = book.add_sheet("Sectors")
for row in range(40):
    sheet.write(row, 0, "sector %d" % row)
    sheet.write(row, 1, row * 512)
book.save("small-book.xls")
EOF2
cp small-book.xls "$W/small-book.xls"
head -c 69000 text.txt > long.txt
head -c 6000 text.txt > part.txt
zip -q -0 -X inner.zip part.txt
gsf createole "$W/three-streams.ole" note.txt inner.zip long.txt > /dev/null
# MXF as ffmpeg writes it: header, body and footer partitions, the primer
# pack and the random index pack each at the start of a sector.
ff -f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -c:v mpeg2video -an -fflags +bitexact -flags +bitexact "$W/clip.mxf"
# Matroska and WebM written to a pipe, as a recorder streaming them writes
# them: the Segment's size is left open, each element in it has its own.
ff -f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v mpeg4 -fflags +bitexact -flags +bitexact -f matroska - > "$W/piped.mkv"
ff -f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v libvpx -b:v 50k -live 1 -fflags +bitexact -flags +bitexact -f webm - > "$W/live.webm"
# A Motion-JPEG AVI, as older cameras write their clips: each frame a whole
# JPEG in a "00dc" chunk of the movie list (ten frames of about 4 KB).
ff -f lavfi -i testsrc=size=320x240:rate=10 -t 1 -c:v mjpeg -q:v 31 -fflags +bitexact -flags +bitexact "$W/mjpeg.avi"
# JPEG XL in its box container, as cjxl writes it: a picture coded anew (the
# codestream in one box) and a JPEG recompressed (the codestream in parts,
# the data that rebuilds the JPEG between them).
convert -size 40x30 gradient:green-yellow tiny.png
cjxl tiny.png --container=1 -d 1 "$W/boxed.jxl" > /dev/null 2>&1
convert -size 64x48 gradient:red-blue -quality 90 small.jpg
cjxl small.jpg "$W/recompressed.jxl" > /dev/null 2>&1
# An e-mail message as Python's email package writes it: a UTF-8 text sent
# as 8 bits, with form feeds, and a JPEG attached in base 64.
/usr/bin/python3 - <<'EOF2'
import email.message, email.generator, email.policy
msg = email.message.EmailMessage()
msg["Return-Path"] = "<sample@torvane.example>"
msg["From"] = "sample@torvane.example"
msg["To"] = "owner@torvane.example"
msg["Subject"] = "Carving sample"
msg.set_content("Grüße aus dem Hafen.\n\f\n" + "Zeile mit Umlauten: äöü\n" * 40, cte="8bit")
msg.add_attachment(open("small.jpg", "rb").read(), maintype="image", subtype="jpeg", filename="small.jpg")
with open("mail.eml", "wb") as f:
    email.generator.BytesGenerator(f, policy=email.policy.SMTP).flatten(msg)
EOF2
cp mail.eml "$W/mail.eml"
# WAVE in its 64-bit form as ffmpeg writes it: "RF64", the size in a ds64
# chunk.
ff -f lavfi -i sine=frequency=440:duration=0.1 -ar 8000 -rf64 always -fflags +bitexact -flags +bitexact "$W/rf64.wav"
# RTF: a text with braces and a backslash in it, as enscript writes it.
{ head -c 3000 text.txt; printf 'braces { and } and a \\ backslash\n'; } > listing.txt
enscript -q --language=rtf -p "$W/listing.rtf" listing.txt

echo "samples written to $OUT"
