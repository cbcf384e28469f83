local function count() local n = 0 while n < 30000000 do n = n + 1 end return n end
print(count())
