local s, i = 0.0, 0
while i < 15000000 do
    i = i + 1
    s = s + i / 4 + i * 0.25
end
print(math.floor(s))
