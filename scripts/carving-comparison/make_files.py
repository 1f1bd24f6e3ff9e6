"""Makes the files of the carving comparison in the folder given: camera-like
JPEGs with Exif thumbnails (one padded so that its thumbnail starts a sector),
PNG, GIF, BMP, TIFF, PDF, ZIP, DOCX, XLSX, MP3, WAVE, AVI, MPEG-4, QuickTime,
FLAC, Ogg, 7-Zip, SQLite, XZ, bzip2 and XML files, made with ImageMagick,
exiftool, ffmpeg, Ghostscript, zip, p7zip, sqlite3, xz, bzip2 and Python.
Run by run.sh."""
import os, subprocess, shutil, struct, zipfile, random, sys
d = sys.argv[1]; os.makedirs(d, exist_ok=True)
# ImageMagick's own convert (a stand-in of that name may come first on PATH).
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
def run(*a): subprocess.run([CONVERT if a[0]=="convert" else a[0]]+list(a[1:]), cwd=d, check=True, stdin=subprocess.DEVNULL)
def ff(*a): run("ffmpeg","-nostdin","-hide_banner","-loglevel","error","-y",*a)
# camera-like JPEGs with EXIF and thumbnails
for i,(w,h,q,extra) in enumerate([(1600,1200,92,[]),(2048,1536,88,[]),(1200,900,90,["-interlace","Plane"]),(800,600,85,["-sampling-factor","1x1"])]):
    run("convert","-size",f"{w}x{h}","-seed",str(10+i),"plasma:fractal","-blur","0x1","-quality",str(q),*extra,f"cam{i}.jpg")
    run("convert",f"cam{i}.jpg","-resize","160x120","-quality","75",f"thumb{i}.jpg")
    run("exiftool","-q","-overwrite_original","-Make=Canon","-Model=EOS 200D","-DateTimeOriginal=2024:05:01 10:00:00","-ISO=200",f"-ThumbnailImage<=thumb{i}.jpg",f"cam{i}.jpg")
    os.remove(os.path.join(d,f"thumb{i}.jpg"))
# JPEG whose EXIF thumbnail starts at a sector boundary: a COM segment after the JFIF APP0 pads it there
b = open(os.path.join(d,"cam0.jpg"),"rb").read()
app0end = 4 + struct.unpack(">H", b[4:6])[0]
t = b.find(b"\xff\xd8\xff", 2)
pad = (-t) % 512
if pad < 4: pad += 512
com = b"\xff\xfe" + struct.pack(">H", pad - 2) + b"\x20" * (pad - 4)
open(os.path.join(d,"thumbaligned.jpg"),"wb").write(b[:app0end] + com + b[app0end:])
run("convert","-size","1000x700","-seed","3","plasma:fractal","-define","png:exclude-chunks=date,time","big.png")
run("convert","-size","300x200","gradient:red-blue","-define","png:exclude-chunks=date,time","small.png")
run("convert","-size","400x300","-seed","4","plasma:fractal","-colors","64","photo.gif")
run("convert","-delay","20","-size","200x150","xc:red","xc:green","xc:blue","-seed","5","plasma:","anim.gif")
run("convert","-size","400x300","-seed","6","plasma:fractal","-type","TrueColor","BMP3:true.bmp")
run("convert","-size","300x300","-seed","7","plasma:fractal","-colors","200","-type","Palette","BMP3:palette.bmp")
run("convert","-size","500x400","-seed","8","plasma:fractal","-define","tiff:endian=lsb","intel.tif")
run("convert","-size","300x200","-seed","9","plasma:fractal","-define","tiff:endian=msb","-compress","lzw","motorola.tif")
with open(os.path.join(d,"page.ps"),"w") as f:
    for p in range(3):
        f.write("%!PS\n" if p==0 else "")
        f.write(f"/Helvetica findfont 14 scalefont setfont 72 700 moveto (Page {p} of the carving report) show showpage\n")
run("gs","-q","-dBATCH","-dNOPAUSE","-dSAFER","-sDEVICE=pdfwrite","-sOutputFile=report.pdf","page.ps")
jp = open(os.path.join(d,"cam3.jpg"),"rb").read()
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 800 600] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /XObject /Subtype /Image /Width 800 /Height 600 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % len(jp) + jp + b"\nendstream",
        b"<< /Length 33 >>\nstream\nq 800 0 0 600 0 0 cm /Im0 Do Q\nendstream"]
out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"); offs = []
for i, o in enumerate(objs):
    offs.append(len(out)); out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
x = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offs)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(os.path.join(d,"photo.pdf"),"wb").write(out)
os.remove(os.path.join(d,"page.ps"))
with open(os.path.join(d,"notes.txt"),"w") as f:
    rnd = random.Random(1)
    for i in range(4000): f.write(f"line {i} {rnd.random()}\n")
run("zip","-q","-X","plain.zip","notes.txt","small.png","cam3.jpg")
with open(os.path.join(d,"stream.zip"),"wb") as out:
    subprocess.run("cat notes.txt small.png | zip -q - -", shell=True, cwd=d, check=True, stdout=out)
def ooxml(name, kind):
    z = zipfile.ZipFile(os.path.join(d,name),"w",zipfile.ZIP_DEFLATED)
    if kind=="docx":
        z.writestr("[Content_Types].xml",'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="jpeg" ContentType="image/jpeg"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",'<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'+''.join(f'<w:p><w:r><w:t>Paragraph {i} of a letter.</w:t></w:r></w:p>' for i in range(2000))+'</w:body></w:document>')
        z.write(os.path.join(d,"cam2.jpg"),"word/media/image1.jpeg")
    else:
        z.writestr("[Content_Types].xml",'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>')
        z.writestr("_rels/.rels",'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",'<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets><sheet name="S" sheetId="1"/></sheets></workbook>')
        z.writestr("xl/worksheets/sheet1.xml",'<?xml version="1.0"?><worksheet><sheetData>'+''.join(f'<row r="{i}"><c r="A{i}"><v>{i*7.25}</v></c></row>' for i in range(1,20000))+'</sheetData></worksheet>')
    z.close()
ooxml("letter.docx","docx"); ooxml("table.xlsx","xlsx")
bx = ["-fflags","+bitexact","-flags:v","+bitexact","-flags:a","+bitexact"]
ff("-f","lavfi","-i","sine=frequency=440:duration=6",*bx,"tone.wav")
ff("-i","tone.wav","-c:a","libmp3lame","-b:a","128k","-id3v2_version","4","-metadata","title=Song",*bx,"song.mp3")
ff("-i","tone.wav","-c:a","libmp3lame","-b:a","96k","-id3v2_version","3","-write_id3v1","1","-metadata","title=Older",*bx,"older.mp3")
ff("-f","lavfi","-i","testsrc2=size=320x240:rate=15","-f","lavfi","-i","sine=frequency=300:duration=4","-t","4","-pix_fmt","yuv420p","-c:v","mpeg4","-q:v","4","-c:a","aac",*bx,"clip.mp4")
ff("-i","clip.mp4","-c","copy",*bx,"clip.mov")
ff("-f","lavfi","-i","testsrc=size=320x240:rate=10","-t","3","-c:v","mpeg4","-q:v","5",*bx,"clip.avi")
ff("-f","lavfi","-i","testsrc=size=160x120:rate=10","-t","2","-c:v","mjpeg","-q:v","5",*bx,"mjpeg.avi")
ff("-i","tone.wav","-c:a","flac",*bx,"tone.flac")
ff("-i","tone.wav","-c:a","libvorbis",*bx,"tone.ogg")
ff("-f","lavfi","-i","sine=frequency=330:duration=12","-f","lavfi","-i","anoisesrc=duration=12:amplitude=0.1:seed=4",
   "-filter_complex","[0][1]amerge=inputs=2","-ar","44100","-c:a","flac",*bx,"music.flac")
with open(os.path.join(d,"piped.flac"),"wb") as out:  # written to a pipe: no sample count in its STREAMINFO
    subprocess.run(["ffmpeg","-nostdin","-hide_banner","-loglevel","error","-i","tone.wav","-c:a","flac",*bx,"-f","flac","-"],
                   cwd=d, check=True, stdout=out)
with open(os.path.join(d,"words.txt"),"w") as f:
    rnd = random.Random(2)
    for i in range(30000): f.write(" ".join(rnd.choice(["sector","cluster","folder","volume","record","carving"]) for _ in range(10)) + f" {i}\n")
for name, args in [("notes.xz",["xz","-T1","-c","notes.txt"]), ("blocks.xz",["xz","-T2","--block-size=200KiB","-c","words.txt"]),
                   ("notes.bz2",["bzip2","-c","notes.txt"]), ("words.bz2",["bzip2","-3","-c","words.txt"])]:
    with open(os.path.join(d,name),"wb") as out: subprocess.run(args, cwd=d, check=True, stdout=out)
with open(os.path.join(d,"streams.bz2"),"wb") as out:  # streams one after the other, as parallel compressors write them
    subprocess.run("head -c 300000 words.txt | bzip2 -9; tail -c 400000 words.txt | bzip2 -9", shell=True, cwd=d, check=True, stdout=out)
os.remove(os.path.join(d,"words.txt"))
import xml.etree.ElementTree as ET
root = ET.Element("catalogue", {"source": "carving comparison"})
for i in range(3000):
    ET.SubElement(root, "item", {"id": str(i), "kind": "a>b" if i % 7 == 0 else "plain"}).text = f"Item {i} & more"
ET.ElementTree(root).write(os.path.join(d,"catalogue.xml"), encoding="UTF-8", xml_declaration=True)
run("7z","a","-bd","-bso0","data.7z","notes.txt","small.png")
run("sqlite3","db.sqlite","CREATE TABLE t(x,y); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<3000) INSERT INTO t SELECT i, hex(randomblob(20)) FROM c;")
for f in sorted(os.listdir(d)): print(f, os.path.getsize(os.path.join(d,f)))
