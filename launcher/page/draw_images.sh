#!/usr/bin/env bash
# Draws the launcher page's pictures into images/ next to this script. The results are
# committed, so building never needs ImageMagick; run this again only after changing it.
#
# Needs ImageMagick's convert and the fonts of fonts-wqy-microhei (the Chinese words) and
# fonts-dejavu-core (the Latin lettering). Large shapes are drawn at four times their size
# and scaled down, which gives smooth edges; words are drawn at their final size so the
# font's hinting keeps them sharp.
#
#   draw_images.sh --icons DIR  draws only the window icon, at the sizes of a desktop's
#                               icon theme, as DIR/<n>x<n>/apps/korvane-launcher.png (the
#                               Linux package's menu icon; needs no fonts)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=$here/images
icons=""
if [ "${1:-}" = "--icons" ]; then
    [ -n "${2:-}" ] || { echo "draw_images: --icons needs a folder" >&2; exit 2; }
    mkdir -p "$2"
    icons=$(cd "$2" && pwd)
fi
cjk=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
serif=/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf
sansBold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
if [ -z "$icons" ]; then
    for font in "$cjk" "$serif" "$sansBold"; do
        [ -r "$font" ] || { echo "draw_images: missing font $font" >&2; exit 1; }
    done
fi
command -v convert >/dev/null || { echo "draw_images: ImageMagick's convert is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p "$out"

# Every picture is stored as 8-bit RGBA without time stamps, so drawing again with the same
# tools gives the same bytes and git sees no change.
save() {
    local args=("$@")
    local target=${args[-1]}
    unset 'args[-1]'
    convert "${args[@]}" -strip -define png:exclude-chunks=date,time "$target"
}

# Cuts the greyscale mask's shape out of a picture: mask PICTURE MASK OUT.
mask() { convert "$1" "$2" -alpha off -compose CopyOpacity -composite "$3"; }

# The six corners of a hexagon standing on a point: hexagon CX CY RADIUS.
hexagon() {
    awk -v cx="$1" -v cy="$2" -v r="$3" 'BEGIN {
        for (k = 0; k < 6; k++) {
            a = (90 + 60 * k) * 3.14159265358979 / 180
            printf "%.1f,%.1f ", cx + r * cos(a), cy - r * sin(a)
        }
    }'
}

# --- window icon: the hero's face in a gold-rimmed medallion, 64x64, one 32-bit image.
# Drawn at 256x256 (face_large.miff, lossless) and scaled from there.
drawIconFace() {
    convert -size 256x256 radial-gradient:'#3c5a8c-#0f1930' \
        \( -size 256x256 xc:black -fill white -draw "circle 128,128 128,17" \) \
        -alpha off -compose CopyOpacity -composite icon_ground.png
    convert -size 256x256 xc:none \
        -fill '#9c6d1e' -draw "circle 128,128 128,3" \
        -fill '#f0cc70' -draw "circle 128,128 128,8" \
        -fill '#b5842a' -draw "circle 128,128 128,13" \
        icon_ground.png -compose Over -composite \
        -fill '#4a2814' -draw "ellipse 128,118 80,70 0,360" \
        -fill '#f2c9a0' -draw "ellipse 128,146 58,70 0,360" \
        -fill '#e2b48a' -draw "ellipse 128,196 34,16 0,180" \
        -fill '#f2c9a0' -draw "ellipse 68,150 12,19 0,360" -draw "ellipse 188,150 12,19 0,360" \
        -fill '#4a2814' -draw "polygon 50,132 46,70 70,74 66,40 98,56 104,20 130,48 150,16 162,50
            196,34 188,66 214,70 206,132 190,104 168,96 158,112 136,92 112,112 96,94 72,110" \
        -fill '#6e3d1e' -draw "polygon 104,26 128,54 112,62" -draw "polygon 150,22 160,54 144,60" \
        -draw "polygon 70,46 96,62 84,70" \
        -fill '#c8242a' -draw "polygon 56,100 200,100 204,118 52,118" \
        -fill '#8e1418' -draw "polygon 52,114 204,114 204,118 52,118" \
        -fill '#c8242a' -draw "polygon 198,104 242,84 236,104 204,116" \
        -draw "polygon 200,110 238,126 226,136 198,118" \
        -fill '#ffd76a' -stroke '#9c6d1e' -strokewidth 2 -draw "polygon 128,98 136,109 128,120 120,109" \
        -stroke none -fill '#2e1a0c' -draw "polygon 80,126 118,134 118,142 82,134" \
        -draw "polygon 176,126 138,134 138,142 174,134" \
        -fill white -draw "ellipse 102,156 15,10 0,360" -draw "ellipse 154,156 15,10 0,360" \
        -fill '#2a7bc0' -draw "circle 104,156 104,147" -draw "circle 152,156 152,147" \
        -fill '#0c1420' -draw "circle 104,156 104,151" -draw "circle 152,156 152,151" \
        -fill white -draw "circle 108,152 108,149" -draw "circle 156,152 156,149" \
        -fill '#d9a47a' -draw "polygon 128,162 120,186 136,186" \
        -fill '#f0b0a0' -draw "ellipse 90,180 10,5 0,360" -draw "ellipse 166,180 10,5 0,360" \
        -fill none -stroke '#8a2e24' -strokewidth 5 -draw "arc 112,192 144,206 20,160" \
        face_large.miff
}
drawIcon() {
    drawIconFace
    convert face_large.miff -resize 64x64 -depth 8 face.png
    # Below 256 pixels ImageMagick stores the image as a 32-bit bitmap with its alpha.
    convert face.png -strip ICO:"$out/icon.ico"
}

# --- minimise and close: a light rounded square with a dark mark, 20x20; hover a shade darker
drawCaptionButton() { # drawCaptionButton MARK TOP BOTTOM OUT
    local mark=$1 top=$2 bottom=$3
    local glyph
    case $mark in
    dash) glyph="line 24,40 56,40" ;;
    cross) glyph="line 26,26 54,54 line 54,26 26,54" ;;
    esac
    convert -size 80x80 gradient:"$top-$bottom" \
        \( -size 80x80 xc:black -fill white -draw "roundrectangle 2,2 77,77 16,16" \) \
        -alpha off -compose CopyOpacity -composite -compose Over \
        -fill none -stroke '#8c939c' -strokewidth 4 -draw "roundrectangle 2,2 77,77 16,16" \
        -stroke '#3b4047' -strokewidth 9 -draw "stroke-linecap round $glyph" \
        -resize 20x20 button.png
    save button.png PNG32:"$4"
}

# --- account: an opaque black block, 49x28
drawAccount() {
    save -size 49x28 xc:black PNG32:"$out/account.png"
}

# --- gift: a red box with a gold ribbon, then the grey words, 95x27. The button shows only
# the middle 82 columns, so box and words stay within columns 9 to 87.
drawGift() {
    convert -size 100x100 xc:none \
        -fill '#b01c22' -draw "roundrectangle 10,40 90,94 6,6" \
        -fill '#d8353a' -draw "roundrectangle 4,26 96,46 6,6" \
        -fill '#f0c040' -draw "rectangle 43,26 57,94" \
        -fill '#c8962a' -draw "rectangle 43,46 57,50" \
        -fill '#f0c040' -stroke '#b8862a' -strokewidth 2 \
        -draw "ellipse 36,18 14,9 0,360" -draw "ellipse 64,18 14,9 0,360" \
        -stroke none -fill '#ffe080' -draw "circle 50,22 50,15" \
        -fill '#ffffff60' -draw "rectangle 14,44 38,48" \
        -resize 17x17 gift_box.png
    save -size 95x27 xc:none gift_box.png -geometry +9+5 -composite \
        -font "$cjk" -pointsize 12 -fill '#7a7a7a' -annotate +28+18 '注册领礼包' \
        PNG32:"$out/gift.png"
}

# --- install and stop: a red hexagonal badge in a gold rim with two lines of words, 101x112
drawBadgeBase() {
    local size=404x448
    for part in "rim 206 24" "edge 190 16" "face 182 16"; do
        set -- $part
        convert -size $size xc:black -fill white -stroke white -strokewidth "$3" \
            -draw "stroke-linejoin round polygon $(hexagon 202 224 "$2")" -alpha off "mask_$1.png"
    done
    convert -size $size gradient:'#ffe9a0-#a8741e' rim_colour.png
    mask rim_colour.png mask_rim.png rim.png
    convert -size $size xc:'#5c0c0e' edge_colour.png
    mask edge_colour.png mask_edge.png edge.png
    convert -size $size gradient:'#f5524a-#9c0e16' face_colour.png
    mask face_colour.png mask_face.png face.png
    # a glassy light over the upper part of the face
    convert -size $size xc:black -fill white -draw "ellipse 202,30 250,190 0,360" \
        mask_face.png -compose Multiply -composite -evaluate multiply 0.3 mask_gloss.png
    convert -size $size xc:white gloss_colour.png
    mask gloss_colour.png mask_gloss.png gloss.png
    convert rim.png edge.png -compose Over -composite face.png -composite gloss.png -composite \
        -resize 101x112 badge.png
}

drawBadge() { # drawBadge LINE1 LINE2 BRIGHTNESS OUT
    save badge.png -modulate "$3" -font "$cjk" -pointsize 25 -gravity north \
        -fill '#5c0c0e' -stroke '#5c0c0e' -strokewidth 0.6 -annotate +1+31 "$1" -annotate +1+61 "$2" \
        -fill white -stroke white -annotate +0+29 "$1" -annotate +0+59 "$2" \
        PNG32:"$4"
}

# --- the window artwork, 728x624: the name over a banner at the top, a grey band and a light
# panel at the bottom. Rows 80 to 469 stay fully transparent: the ad frame shows there, and
# the window is shaped by this picture's alpha.
drawArtwork() {
    local w=728 h=624

    # The name in gold letters with a dark outline, a warm glow and a bevel, in the top rows.
    # They reach above the banner into the window's transparent margin.
    convert -size ${w}x100 xc:black -font "$serif" -pointsize 78 -kerning 5 -fill white \
        -gravity north -annotate +0-6 'KORVANE' logo_mask.png
    convert logo_mask.png -morphology Dilate Disk:3 logo_outline_mask.png
    convert logo_mask.png -morphology Dilate Disk:6 -blur 0x6 -evaluate multiply 0.8 logo_glow_mask.png
    convert logo_mask.png -blur 0x2 -shade 120x45 -normalize logo_mask.png -compose Multiply \
        -composite -evaluate multiply 0.4 logo_shine_mask.png
    convert \( -size ${w}x38 gradient:'#fff3c0-#d8961e' \) \( -size ${w}x30 gradient:'#8c5208-#f0c050' \) \
        \( -size ${w}x32 xc:'#f0c050' \) -append logo_gold.png
    convert -size ${w}x100 xc:'#1c0e02' logo_dark.png
    convert -size ${w}x100 xc:'#ffb43c' logo_warm.png
    convert -size ${w}x100 xc:white logo_white.png
    mask logo_gold.png logo_mask.png logo_fill.png
    mask logo_dark.png logo_outline_mask.png logo_outline.png
    mask logo_warm.png logo_glow_mask.png logo_glow.png
    mask logo_white.png logo_shine_mask.png logo_shine.png
    convert logo_glow.png logo_outline.png -composite logo_fill.png -composite logo_shine.png \
        -composite logo.png

    # The banner, rows 30 to 79: a night sky over mountains, a warm light rising behind the name.
    local top=30 height=50
    convert -size ${w}x${height} gradient:'#41609e-#0d1428' \
        \( -size ${w}x${height} xc:none -fill '#ffb44a' -draw "ellipse 364,52 300,34 0,360" \
        -blur 0x18 -channel A -evaluate multiply 0.55 +channel \) -composite \
        -fill '#2b3f6e' -draw "polygon 0,50 0,30 30,26 70,32 120,18 160,26 205,14 250,28 290,22
            330,32 400,30 440,22 480,30 520,12 560,24 600,20 650,30 700,16 728,24 728,50" \
        -fill '#1b2a4e' -draw "polygon 0,50 0,36 50,30 100,38 150,28 200,38 260,32 330,40 400,38
            450,32 510,40 560,30 620,38 680,30 728,36 728,50" \
        -fill '#0f182f' -draw "polygon 0,50 0,42 80,40 160,44 240,40 330,45 420,42 500,45 580,40
            660,44 728,41 728,50" \
        -fill '#ffffffd0' -draw "point 36,6 point 102,4 point 560,8 point 622,3 point 250,10
            point 470,5 point 170,9 point 655,11" \
        -fill '#ffffff70' -draw "point 60,14 point 300,6 point 420,3 point 590,14 point 140,3" \
        banner_sky.png
    convert -size ${w}x${height} xc:black -fill white \
        -draw "roundrectangle 0,0 $((w - 1)),$((height + 20)) 8,8" banner_shape.png
    mask banner_sky.png banner_shape.png banner_body.png
    convert -size ${w}x${h} xc:none banner_body.png -geometry +0+$top -composite \
        -fill '#f2cf7490' -draw "line 8,$top $((w - 9)),$top" \
        -fill '#5e3e0c' -draw "line 0,77 $((w - 1)),77" \
        -fill '#e6b34c' -draw "rectangle 0,78 $((w - 1)),79" \
        -font "$cjk" -pointsize 20 -fill '#1c0e02' -annotate +21+67 '科尔瓦纳' \
        -fill '#f2cf74' -annotate +20+66 '科尔瓦纳' \
        -font "$sansBold" -pointsize 7 -fill '#c9d4ea' -annotate +22+45 'KORVANE  ONLINE' \
        banner.png

    # The grey band, rows 470 to 497, with a greeting.
    local greeting='欢迎来到科尔瓦纳大陆 · 完整客户端安装'
    convert -size ${w}x28 gradient:'#a9aeb6-#7f858e' \
        -fill '#cdd1d6' -draw "line 0,0 $((w - 1)),0" -fill '#61666e' -draw "line 0,27 $((w - 1)),27" \
        -font "$cjk" -pointsize 12 -fill '#3a3f46' -annotate +19+19 "$greeting" \
        -fill '#f6f7f8' -annotate +18+18 "$greeting" band.png

    # The light panel, rows 498 to 623: plain where the page puts the path, the progress bar
    # and the install badge, and the publisher's line at its foot: emblem and name, the
    # health advice every game here carries, and the age mark.
    convert -size 80x80 xc:none -fill '#b8862a' -draw "polygon 40,2 78,40 40,78 2,40" \
        -fill '#f2cf74' -draw "polygon 40,10 70,40 40,70 10,40" \
        -fill '#7a1418' -draw "polygon 40,16 64,40 40,64 16,40" -resize 20x20 \
        -font "$sansBold" -pointsize 10 -fill '#f8e2a0' -gravity center -annotate +0+0 'K' emblem.png
    convert -size ${w}x126 gradient:'#f8f9fa-#dfe3e8' \
        -fill '#d0d4d9' -draw "line 12,99 $((w - 13)),99" -fill white -draw "line 12,100 $((w - 13)),100" \
        emblem.png -geometry +14+103 -composite \
        -font "$sansBold" -pointsize 9 -fill '#4a4f57' -annotate +40+112 'KORVANE STUDIO' \
        -font "$cjk" -pointsize 9 -fill '#8a9098' -annotate +40+123 '科尔瓦纳工作室 出品' \
        -gravity north -pointsize 10 -fill '#7d838b' \
        -annotate +10+102 '抵制不良游戏  拒绝盗版游戏  注意自我保护  谨防受骗上当' \
        -annotate +10+114 '适度游戏益脑  沉迷游戏伤身  合理安排时间  享受健康生活' \
        -gravity northwest -fill '#2a76c6' -draw "roundrectangle 682,104 714,121 3,3" \
        -font "$sansBold" -pointsize 10 -fill white -annotate +688+107 '12+' \
        panel.png

    # Together; round the window's lower corners and clear the ad frame's rows.
    convert -size ${w}x${h} xc:black -fill white -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) 8,8" \
        -draw "rectangle 0,0 $((w - 1)),100" window_shape.png
    save banner.png logo.png -composite \
        band.png -geometry +0+470 -composite panel.png -geometry +0+498 -composite \
        window_shape.png -alpha on -compose DstIn -composite -compose Over \
        -region ${w}x390+0+80 -alpha transparent +region \
        PNG32:"$out/window.png"
}

# --- the ad frame's fallback, 728x388: shown in the frame's rows until the ads page paints
# over it, and for good when the ads page cannot be had. A night over snowy mountains under
# the moon, the land's name and a line of welcome.
drawAdsFallback() {
    local w=728 h=388
    convert -size ${w}x${h} gradient:'#0b1226-#3d5a92' \
        \( -size ${w}x${h} xc:none -fill '#ffe2a0' -draw "circle 560,112 560,62" \
        -blur 0x30 -channel A -evaluate multiply 0.6 +channel \) -composite \
        -fill '#f6f1dc' -draw "circle 560,112 560,74" \
        -fill '#e4dcc0' -draw "circle 544,100 544,92" -draw "circle 574,128 574,122" \
        -fill '#ffffffd0' -draw "point 40,30 point 120,70 point 210,24 point 300,60 point 380,18
            point 450,50 point 660,40 point 700,90 point 90,120 point 250,110 point 420,96" \
        -fill '#ffffff70' -draw "point 70,52 point 160,40 point 340,36 point 500,22 point 620,80
            point 690,20 point 30,90 point 280,140 point 470,130" \
        -fill '#40598c' -draw "polygon 0,388 0,250 70,210 130,240 210,214 280,230 350,190 420,240
            500,160 580,220 650,180 728,230 728,388" \
        -fill '#dfe8f5' \
        -draw "polygon 500,160 476,184 494,180 506,190 522,178" \
        -draw "polygon 650,180 632,198 646,194 656,202 668,192" \
        -fill '#2b3d66' -draw "polygon 0,388 0,300 90,270 170,300 260,260 360,300 450,270 540,300
            640,262 728,290 728,388" \
        -fill '#17233f' -draw "polygon 0,388 0,340 120,322 240,346 360,326 480,350 600,330
            728,346 728,388" \
        ads_scene.png
    convert -size ${w}x${h} xc:none -font "$cjk" -pointsize 46 \
        -fill '#1c0e02' -stroke '#1c0e02' -strokewidth 6 -annotate +44+150 '科尔瓦纳大陆' \
        -stroke none -fill '#f2cf74' -annotate +44+150 '科尔瓦纳大陆' \
        -font "$serif" -pointsize 20 -fill '#c9d4ea' -annotate +48+190 'KORVANE  ONLINE' \
        -font "$cjk" -pointsize 18 -fill '#f6f7f8' -annotate +48+228 '冰原之门已经开启 · 勇者，冒险就在眼前' \
        ads_words.png
    save ads_scene.png ads_words.png -composite PNG32:"$out/ads_fallback.png"
}

# Stops the script when a picture breaks the rules the page and the window rely on.
check() { # check FILE WIDTHxHEIGHT
    local got
    got=$(identify -format '%wx%h %z %[channels]' "$1")
    [ "$got" = "$2 8 srgba" ] || { echo "draw_images: $1 is $got, wanted $2 8 srgba" >&2; exit 1; }
}

# The menu icon at the sizes icon themes keep (the hicolor theme's usual ones).
drawMenuIcons() {
    local size
    drawIconFace
    for size in 16 32 48 64 128 256; do
        mkdir -p "$icons/${size}x$size/apps"
        save face_large.miff -resize "${size}x$size" -depth 8 \
            PNG32:"$icons/${size}x$size/apps/korvane-launcher.png"
        check "$icons/${size}x$size/apps/korvane-launcher.png" "${size}x$size"
    done
}

if [ -n "$icons" ]; then
    drawMenuIcons
    echo "draw_images: wrote the menu icon at 6 sizes to $icons"
    exit 0
fi

drawIcon
drawCaptionButton dash '#fdfdfd' '#d9dde2' "$out/minimize.png"
drawCaptionButton dash '#e4e7eb' '#bfc5cc' "$out/minimize_hover.png"
drawCaptionButton cross '#fdfdfd' '#d9dde2' "$out/close.png"
drawCaptionButton cross '#e4e7eb' '#bfc5cc' "$out/close_hover.png"
drawAccount
drawGift
drawBadgeBase
drawBadge 立即 安装 100 "$out/install.png"
drawBadge 立即 安装 115,110 "$out/install_hover.png"
drawBadge 暂停 安装 100 "$out/stop.png"
drawBadge 暂停 安装 115,110 "$out/stop_hover.png"
drawArtwork
drawAdsFallback

check "$out/window.png" 728x624
check "$out/ads_fallback.png" 728x388
for name in minimize minimize_hover close close_hover; do check "$out/$name.png" 20x20; done
check "$out/account.png" 49x28
check "$out/gift.png" 95x27
for name in install install_hover stop stop_hover; do check "$out/$name.png" 101x112; done

# The ad frame's rows must be fully transparent, the rows around them must not.
band=$(convert "$out/window.png" -crop 728x390+0+80 +repage -alpha extract -format '%[fx:maxima]' info:)
[ "$band" = 0 ] || { echo "draw_images: window.png has opaque pixels in rows 80 to 469" >&2; exit 1; }
for row in 79 470; do
    edge=$(convert "$out/window.png" -crop 728x1+0+$row +repage -alpha extract -format '%[fx:maxima]' info:)
    [ "$edge" = 1 ] || { echo "draw_images: window.png row $row is transparent" >&2; exit 1; }
done
icon=$(identify -format '%wx%h %z %[channels]\n' "$out/icon.ico")
[ "$icon" = "64x64 8 srgba" ] || { echo "draw_images: icon.ico is $icon" >&2; exit 1; }
echo "draw_images: wrote $(ls "$out" | wc -l) pictures to $out"
