# The widget rows' pictures: the store keyed by scene, widget and picture
# name, and the item that shows one of them.
target_sources(dalk_display_ui PRIVATE
  include/dalk/display/ui/picture_store.hpp include/dalk/display/ui/picture_names.hpp
  include/dalk/display/ui/widget_picture.hpp
  src/ui/picture_store.cpp src/ui/widget_picture.cpp)

dalk_benchmark(dalk_display_picture_memory_bench
  SOURCES bench/picture_memory_bench.cpp bench/ui_bench_main.cpp
  DEPS dalk_display)
