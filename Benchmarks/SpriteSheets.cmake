# The peer packer runs from a script beside this file.
target_compile_definitions(${bench_target} PRIVATE
  TESSARY_SPRITE_PEER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/SpriteSheetsPeer.js")
