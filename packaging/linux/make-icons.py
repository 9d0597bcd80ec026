# Draws the PNG icons of packaging/linux/icons from the shapes of
# apps/desktop/frontend/public/velkor.svg (64x64: a rounded square, rx 14, #1a1e24,
# and the V path in #cfa861), with 4x4 supersampling. Run from packaging/linux:
#   python3 make-icons.py 16 24 32 48 64 128 256 512
import struct, zlib, sys
BG=(0x1a,0x1e,0x24); FG=(0xcf,0xa8,0x61)
POLY=[(14,16),(23,16),(32,40),(41,16),(50,16),(37,50),(27,50)]
def in_rrect(x,y,r=14.0,w=64.0):
    cx=min(max(x,r),w-r); cy=min(max(y,r),w-r)
    return (x-cx)**2+(y-cy)**2<=r*r and 0<=x<=w and 0<=y<=w
def in_poly(x,y):
    c=False; n=len(POLY)
    for i in range(n):
        x1,y1=POLY[i]; x2,y2=POLY[(i+1)%n]
        if (y1>y)!=(y2>y) and x < (x2-x1)*(y-y1)/(y2-y1)+x1: c=not c
    return c
def render(size, ss=4):
    rows=[]
    for py in range(size):
        row=bytearray([0])
        for px in range(size):
            a=0; r=g=b=0.0
            for sy in range(ss):
                for sx in range(ss):
                    x=(px+(sx+0.5)/ss)*64/size; y=(py+(sy+0.5)/ss)*64/size
                    if in_rrect(x,y):
                        col=FG if in_poly(x,y) else BG
                        a+=1; r+=col[0]; g+=col[1]; b+=col[2]
            n=ss*ss
            if a: row+=bytes((round(r/a),round(g/a),round(b/a),round(255*a/n)))
            else: row+=bytes((0,0,0,0))
        rows.append(bytes(row))
    raw=b''.join(rows)
    def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)
    return b'\x89PNG\r\n\x1a\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',size,size,8,6,0,0,0))+chunk(b'IDAT',zlib.compress(raw,9))+chunk(b'IEND',b'')
for s in map(int,sys.argv[1:]):
    open(f'icons/velkor-{s}.png','wb').write(render(s))
