-- The game module of the sample app. The start-up loads this chunk (compiled, then packed as
-- "GameDataFile") and calls HotFix.App.Main once it hands over.
local App = {}

local kStartedLine = "Kestrel: the game module is running"

function App.Main()
  Log.Info(kStartedLine)
  Screen.Show(kStartedLine)
end

return {
  ["HotFix.App"] = App,
}
