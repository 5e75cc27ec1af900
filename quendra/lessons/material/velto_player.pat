#P newobj 20 20 200 20 velto @group #1 @user #2 @role #3 @interface #4;
