#!/bin/sh
# Renders scenes, every clock face and the ticker at every size as PNGs for
# review:  tools/scene_shots.sh BUILD/dalk-display/dalk-display-render OUT_DIR
set -eu
render=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

common='{"method":"set_ready"},
 {"method":"set_current_time","time":"2025-03-05T08:00:00","zone":"Europe/Prague"},
 {"method":"set_next_alarm","time":"2025-03-06T06:30:00","zone":"Europe/Prague"},
 {"method":"set_btc_price","data":{"price":96213.5,"percent_change_24h":2.31}},
 {"method":"set_block_height","height":884123,"timestamp":"2025-03-05T20:01:02"}'
prices='[94100,94800,94350,95200,95900,95400,96100,95800,96600,96213]'

# shot NAME STEPS...: one PNG from the common state plus the steps.
shot() {
  name=$1
  shift
  printf '[%s,\n%s]\n' "$common" "$*" > "$work/$name.json"
  "$render" --out "$out/$name.png" --script "$work/$name.json"
}

clock() {  # clock ID SIZE ROW COL STYLE EXTRA
  printf '{"id":"%s","kind":"clock","size":"%s","row":%s,"col":%s,"clock_style":"%s","show_timezone":true,"show_date":true%s}' \
    "$1" "$2" "$3" "$4" "$5" "$6"
}
tick() {  # tick SCENE WIDGET TIME IS_24_HOUR
  printf '{"method":"update_clock_widget","scene":"%s","widget":"%s","time":"%s","zone":"Europe/Prague","is_24_hour":%s}' \
    "$1" "$2" "$3" "$4"
}
ticker() {  # ticker ID SIZE ROW COL
  printf '{"id":"%s","kind":"ticker_btc","size":"%s","row":%s,"col":%s}' "$1" "$2" "$3" "$4"
}
chart() {  # chart SCENE WIDGET
  printf '{"method":"update_ticker_widget","scene":"%s","widget":"%s","prices":%s}' "$1" "$2" "$prices"
}

# Each face: large, medium and two small ones (24- and 12-hour) on one
# scene, and the full size alone.
for style in analog_round analog_rect digital; do
  shot "clock_${style}_sizes" \
    "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[
      $(clock l large 0 0 $style ',"show_seconds":true'), $(clock m medium 0 2 $style ''),
      $(clock a small 1 2 $style ',"numbers_font_style":"bold"'), $(clock b small 1 3 $style ',"show_seconds":true')]}]},
     $(tick s l 2025-03-05T21:07:05 true), $(tick s m 2025-03-05T10:52:40 true),
     $(tick s a 2025-03-05T21:07:05 true), $(tick s b 2025-03-05T21:07:05 false)"
  shot "clock_${style}_full_24h" \
    "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[$(clock f full 0 0 $style ',"show_seconds":true')]}]},
     $(tick s f 2025-03-05T21:07:05 true)"
  shot "clock_${style}_full_12h" \
    "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[$(clock f full 0 0 $style ',"numbers_font_style":"medium"')]}]},
     $(tick s f 2025-03-05T21:07:05 false)"
done

shot ticker_sizes \
  "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[
    $(ticker l large 0 0), $(ticker m medium 0 2), $(ticker a small 1 2), $(ticker b small 1 3)]}]},
   $(chart s l), $(chart s m), $(chart s a)"
shot ticker_full \
  "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[$(ticker f full 0 0)]}]}, $(chart s f)"
shot ticker_falling_no_data \
  "{\"method\":\"set_btc_price\",\"data\":{\"price\":91870.25,\"percent_change_24h\":-1.84}},
   {\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[$(ticker m medium 0 0), $(ticker a small 1 0)]}]}"

mixed="{\"method\":\"set_scenes\",\"scenes\":[
   {\"id\":\"s1\",\"widgets\":[$(clock c small 0 0 analog_round ',"show_seconds":true'),
     $(ticker t medium 0 1), $(clock d small 0 3 digital ''),
     {\"id\":\"b\",\"kind\":\"block_height\",\"size\":\"medium\",\"row\":1,\"col\":0,\"show_timestamp\":true}]},
   {\"id\":\"s2\",\"widgets\":[$(clock r large 0 0 analog_rect ''),
     {\"id\":\"b2\",\"kind\":\"block_height\",\"size\":\"small\",\"row\":0,\"col\":2,\"numbers_font_style\":\"bold\"}]}]},
   $(tick s1 c 2025-03-05T21:07:05 true), $(tick s1 d 2025-03-05T21:07:05 false), $(tick s2 r 2025-03-05T14:35:00 true),
   $(chart s1 t)"
shot scene_slide "{\"method\":\"set_scene_cycling\",\"fade\":false}, $mixed"
shot scene_slide_swiping "{\"method\":\"set_scene_cycling\",\"fade\":false}, $mixed,
   {\"method\":\"drag\",\"x\":1000,\"y\":240,\"dx\":-420}"
shot scene_fade "{\"method\":\"set_scene_cycling\",\"fade\":true}, $mixed"
shot scene_empty_grid "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[]}]}"
shot block_height_full \
  "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[{\"id\":\"b\",\"kind\":\"block_height\",\"size\":\"full\",\"show_timestamp\":true}]}]}"
