#!/bin/sh
# Makes the labelled clip set of the detection bench: short synthetic scenes
# at 640x480 and 15 frames a second, Motion JPEG like many cameras send,
# made with ffmpeg's own sources and filters. Each line of labels.txt names
# a clip, the time windows (seconds) in which a wanted event must begin ("-"
# for none) and a time span in which the camera is gone ("-" for none).
#   make_clips.sh <folder>
set -eu
out=${1:?usage: make_clips.sh folder}
mkdir -p "$out"
: > "$out/labels.txt"
R=15
S=640x480

# The scene: a textured wall above a lawn.
scene() {
  d=$1
  echo "color=c=0x9a8c7c:s=640x180:r=$R:d=$d,noise=alls=14[wall];"\
"color=c=0x4a7a3a:s=640x300:r=$R:d=$d,noise=alls=40[lawn];"\
"[wall][lawn]vstack,format=rgb24"
}

# A person about w x h pixels (head, shirt, two legs) at x = expression X
# (of t) and top y, shown while enable is true. Reads [in], writes [out].
person() {
  x=$1; y=$2; en=$3; w=$4; h=$5; shirt=${6:-0x3050a0}; legs=${7:-0x2a2a30}; skin=${8:-0xd0a080}
  hw=$((w * 2 / 5)); hh=$((h * 3 / 20)); bh=$((h * 9 / 20)); lw=$((w * 2 / 7)); lh=$((h - hh - bh))
  echo "color=c=$skin:s=${hw}x${hh}:r=$R,noise=alls=10[ph];"\
"color=c=$shirt:s=${w}x${bh}:r=$R,noise=alls=16[pb];"\
"color=c=$legs:s=${lw}x${lh}:r=$R,noise=alls=10[pl];"\
"color=c=$legs:s=${lw}x${lh}:r=$R,noise=alls=10[pr];"\
"[${PIN:-in}][ph]overlay=x='$x+$(((w - hw) / 2))':y=$y:enable='$en':shortest=1[p1];"\
"[p1][pb]overlay=x='$x':y=$((y + hh)):enable='$en':shortest=1[p2];"\
"[p2][pl]overlay=x='$x+$((w / 8))':y=$((y + hh + bh)):enable='$en':shortest=1[p3];"\
"[p3][pr]overlay=x='$x+$((w - w / 8 - lw))':y=$((y + hh + bh)):enable='$en':shortest=1[${POUT:-out}]"
}

# Random streaks (rain) or flakes (snow) brightening the picture.
fall() {
  d=$1; rate=$2; blur=$3
  echo "nullsrc=s=$S:r=$R:d=$d,format=gray,geq=lum='if(lt(random(1)\,$rate)\,255\,0)',"\
"gblur=$blur,lutyuv=y='min(255\,val*18)',format=gbrp[fall];"\
"[${PIN:-in}]format=gbrp[clear];[clear][fall]blend=all_mode=screen,format=rgb24[${POUT:-out}]"
}

# A soft dark blob (cloud shadow, insect near the lens) of w x h pixels and
# darkness a (0-255) at x, y (expressions of t).
blob() {
  w=$1; h=$2; a=$3; x=$4; y=$5; en=${6:-1}
  echo "color=c=black:s=${w}x${h}:r=$R:d=1,format=rgba,"\
"geq=r=0:g=0:b=0:a='$a*exp(-(pow(X-$((w / 2))\,2)/$((w * w / 10))+pow(Y-$((h / 2))\,2)/$((h * h / 10))))',"\
"loop=loop=-1:size=1[blob];[in][blob]overlay=x='$x':y='$y':enable='$en':shortest=1[${POUT:-out}]"
}

make() {
  name=$1; seconds=$2; graph=$3; wanted=$4; gap=${5:--}
  ffmpeg -v error -nostdin -y -f lavfi -i "$graph" -t "$seconds" -r $R \
    -c:v mjpeg -q:v 6 -pix_fmt yuvj420p "$out/$name.avi"
  echo "$name $name.avi $wanted $gap" >> "$out/labels.txt"
}

walk="-80+90*(t-3)"  # enters at 3 s, gone at about 11 s
on="between(t\,3\,11.5)"

make crossing 14 "$(scene 14)[in];$(person "$walk" 240 "$on" 70 200)" 3-11.5
make crossing_far 14 "$(scene 14)[in];$(person "-50+70*(t-3)" 190 "between(t\,3\,13)" 45 130)" 3-13
# Close to the camera: a large person hurrying across in under 3 s.
make close_crossing 10 "$(scene 10)[in];$(person "-170+320*(t-3)" 50 "between(t\,3\,5.8)" 160 420 0x803020)" 3-5.8
make rain 14 "$(scene 14)[in];$(fall 14 0.0015 sigma=0.6:sigmaV=7)" -
make rain_crossing 14 "$(scene 14)[in];$(POUT=p person "$walk" 240 "$on" 70 200);$(PIN=p fall 14 0.0015 sigma=0.6:sigmaV=7)" 3-11.5
make snow 14 "$(scene 14)[in];$(fall 14 0.0006 sigma=1.3)" -
make night_noise 14 "$(scene 14),lutrgb=r=val*0.3:g=val*0.3:b=val*0.3,noise=alls=22:allf=t" -
make night_crossing 14 "$(scene 14),lutrgb=r=val*0.3:g=val*0.3:b=val*0.3[in];$(POUT=p person "$walk" 240 "$on" 70 200 0x707070 0x585858 0x909090);[p]noise=alls=22:allf=t" 3-11.5
make light_ramp 20 "$(scene 20),eq=brightness='-0.2+0.35*t/20':eval=frame" -
make sudden_light 14 "$(scene 14),split[a][b];[b]crop=320:300:200:150,eq=brightness=0.16[lit];[a][lit]overlay=200:150:enable='gte(t\,5)'" -
make cloud_shadow 20 "$(scene 20)[in];$(blob 420 320 150 '-420+70*t' 100)" -
make foliage 14 "$(scene 14)[s];color=c=0x2f5a24:s=150x130:r=$R,noise=alls=60[bush];color=c=0x3a6a2a:s=110x90:r=$R,noise=alls=60[twig];[s][bush]overlay=x='440+6*sin(2*PI*0.8*t)':y=150:shortest=1[s2];[s2][twig]overlay=x='470+9*sin(2*PI*1.1*t+1)':y=130:shortest=1" -
make small_animal 14 "$(scene 14)[s];color=c=0x805a38:s=40x22:r=$R,noise=alls=20[cat];[s][cat]overlay=x='-40+80*(t-3)':y=380:enable='between(t\,3\,12)':shortest=1" -
make insect 14 "$(scene 14)[in];$(blob 130 110 140 '260+220*sin(3.1*t)+90*sin(11.3*t)' '180+140*sin(2.3*t+1)+70*sin(9.7*t)' 'between(t\,3\,11)')" -
make infrared 16 "$(scene 16),hue=s='if(between(t\,5\,10)\,0\,1)',eq=brightness='if(between(t\,5\,10)\,0.08\,0)':eval=frame" -
make reconnect 14 "$(scene 14),eq=brightness='if(gte(t\,8)\,0.3*exp(-(t-8)*3)\,0)':eval=frame" - 5-8
make reconnect_crossing 16 "$(scene 16),eq=brightness='if(gte(t\,8)\,0.3*exp(-(t-8)*3)\,0)':eval=frame[in];$(person "-80+90*(t-10)" 240 "between(t\,10\,16)" 70 200)" 10-16 5-8
