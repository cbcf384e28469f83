local s, i = 0, 0
while i < 6000000 do
    i = i + 1
    if i % 3 == 0 then
        if i % 5 == 0 then s = s + 15 else s = s + 3 end
    else
        if i % 5 == 0 then s = s + 5 elseif i > 1000 then s = s + 1 else s = s - 1 end
    end
end
print(s)
