#!/bin/sh
# The whole job as an administrator would script it instead of the program:
# the facts with cat, uname and findmnt, the report on standard error, and
# one call of ImageMagick's drawing command (bench/run names it) that draws
# the six lines.
read -r draw < /usr/local/bench/draw-command
version=$(cat /usr/local/tovik-os-version)
freq=$(cat /proc/device-tree/tovik-freq)
pinout=$(cat /etc/tovik-control/tovik-pinout)
kernel=$(uname -r)
case $(findmnt -no SOURCE /) in
/dev/mmcblk1p1) medium="ОС загружена с eMMC" host=mmc1 ;;
/dev/mmcblk0p1) medium="ОС загружена с SD-карты" host=mmc0 ;;
*) medium="ОС загружена с неизвестного носителя" host= ;;
esac
if [ -n "$host" ] && [ -r "/sys/kernel/debug/$host/ios" ]; then
    timing= clock=
    while IFS= read -r line; do
        case $line in
        "timing spec:"*"("*")"*)
            timing=${line#*\(} timing=${timing%\)*} timing=${timing#mmc } timing=${timing#sd } ;;
        clock:*)
            set -- $line
            [ $# -ge 2 ] && clock="$(($2 / 1000000)) MHz" ;;
        esac
    done < "/sys/kernel/debug/$host/ios"
    [ -n "$timing" ] && [ -n "$clock" ] && medium="$medium ($timing | $clock)"
fi
printf '%s\n' "$version" "$freq" "$pinout" "$medium" "$kernel" >&2
exec "$draw" /usr/local/tovik-wallpaper/original/wallpaper_input.jpg \
    -font Arial-Bold -pointsize 16 -fill '#CBC4E3' \
    -annotate +1470+200 "Версия ядра: $kernel" \
    -annotate +1470+226 "Версия прошивки: $version" \
    -annotate +1470+252 "Максимальная частота процессора: $freq" \
    -annotate +1470+278 "Вариант распиновки: $pinout" \
    -annotate +1470+304 "$medium" \
    -fill '#55C01A' -annotate +1470+330 "Аппаратное ускорение: включено" \
    /root/.local/share/backgrounds/shell.jpg
