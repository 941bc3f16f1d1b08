-- In a new session in $DAW_DIR: every Lumivox plug-in Ardour knows, with its format and path
-- ("PLUGIN VST3 /usr/lib/vst3/..."), then whether each format instantiates ("LOADS VST3").
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Silence")
local s = create_session (os.getenv ("DAW_DIR") .. "/sess", "packages", 48000)
assert (s, "create_session failed")

local names = { [ARDOUR.PluginType.LV2] = "LV2", [ARDOUR.PluginType.VST3] = "VST3" }
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
  if p.name == "Lumivox" then
    print (string.format ("PLUGIN %s %s", names[p.type] or tostring (p.type), p.path))
  end
end

for kind, name in pairs (names) do
  if not ARDOUR.LuaAPI.new_plugin (s, "Lumivox", kind, ""):isnil () then
    print ("LOADS " .. name)
  end
end
close_session ()
