local function inner() error("resource failure") end
inner()
