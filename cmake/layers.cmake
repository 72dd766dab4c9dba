# The backend's layers, lowest first. A source belongs to the layer of the longest folder below src/ that
# holds it; it may include headers of its own layer and of the layers below, never of a layer above.
# A new folder goes into exactly one layer here.
set(PELMORA_LAYERS base records database subsystems commands app)
set(PELMORA_LAYER_base error json util logging runtime)
set(PELMORA_LAYER_records models secrets connection)
set(PELMORA_LAYER_database pg/mod pg/connect ssh_tunnel state)
set(PELMORA_LAYER_subsystems
  pg/run pg/edit pg/catalog pg/graph pg/objects activity script_file saved_scripts csv_import export dump
  assistant)
set(PELMORA_LAYER_commands commands object_commands assistant/mod)
set(PELMORA_LAYER_app lib shell)

# Sets `out` to the layer of a path relative to src/ ("pg/run/runner.hpp"), or to "" when no layer holds it.
function(pelmora_layer_of path out)
  set(best "")
  set(best_len 0)
  foreach(layer IN LISTS PELMORA_LAYERS)
    foreach(folder IN LISTS PELMORA_LAYER_${layer})
      string(LENGTH "${folder}/" len)
      string(FIND "${path}" "${folder}/" at)
      if(at EQUAL 0 AND len GREATER best_len)
        set(best ${layer})
        set(best_len ${len})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()
